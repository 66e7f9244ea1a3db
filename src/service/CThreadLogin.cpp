#include "CThreadLogin.h"

#include "app/MessageNumbers.h"

namespace vell {

CThreadLogin::CThreadLogin(std::string user, std::string password, HWND window)
    : CThreadSendCredentials(std::move(user), std::move(password), window, WM_LOGIN_DONE, &ServiceUrls::login) {}

CThreadLogin::~CThreadLogin() { Join(); }

}  // namespace vell
