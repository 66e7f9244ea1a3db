#pragma once
// Signs a publisher in on its own thread and posts WM_LOGIN_DONE (wParam the transport,
// lParam the task). The task keeps owning the transport: the receiver reads signInStatus and
// userId through it and then deletes the task, which deletes the transport.
#include <string>

#include "CThreadSendCredentials.h"

namespace vell {

class CThreadLogin : public CThreadSendCredentials {
public:
    // The address and the transfer options are those of the settings when the task is made,
    // unless given.
    CThreadLogin(std::string user, std::string password, HWND window,
                 std::string address = ServiceUrls::FromSettings().login,
                 TransportOptions options = TransportOptions::FromSettings());
    ~CThreadLogin() override;
};

}  // namespace vell
