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
    CThreadRegister(std::string user, std::string password, HWND window);
    ~CThreadRegister() override;
};

}  // namespace vell
