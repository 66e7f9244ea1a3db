/*
 * The sign-in task runs CThreadSendCredentials' shared sending and reports its completion with
 * WM_LOGIN_DONE.
 */
#include "CThreadLogin.h"

#include "app/MessageNumbers.h"

namespace vell {

CThreadLogin::CThreadLogin(std::string user, std::string password, HWND window, std::string address,
                           TransportOptions options)
    : CThreadSendCredentials(std::move(user), std::move(password), window, WM_LOGIN_DONE, std::move(address), options) {
}

CThreadLogin::~CThreadLogin() { Join(); }

}  // namespace vell
