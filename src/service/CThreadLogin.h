#pragma once
// Signs a publisher in on its own thread and posts WM_LOGIN_DONE (wParam the transport,
// lParam the task). The task keeps owning the transport: the receiver reads signInStatus and
// userId through it and then deletes the task, which deletes the transport.
#include <string>

#include "CThreadSendCredentials.h"

namespace vell {

class CThreadLogin : public CThreadSendCredentials {
public:
    CThreadLogin(std::string user, std::string password, HWND window);
    ~CThreadLogin() override;
};

}  // namespace vell
