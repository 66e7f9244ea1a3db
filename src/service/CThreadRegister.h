#pragma once
// Registers an account (an e-mail address or a mobile number) on its own thread and posts
// WM_REGISTER_DONE (wParam the transport, lParam the task). The task keeps owning the
// transport: the receiver reads signInStatus and userId through it and then deletes the task,
// which deletes the transport.
#include <string>

#include "CThreadSendCredentials.h"

namespace vell {

class CThreadRegister : public CThreadSendCredentials {
public:
    // The address and the transfer options are those of the settings when the task is made,
    // unless given.
    CThreadRegister(std::string user, std::string password, HWND window,
                    std::string address = ServiceUrls::FromSettings().registration,
                    TransportOptions options = TransportOptions::FromSettings());
    ~CThreadRegister() override;
};

}  // namespace vell
