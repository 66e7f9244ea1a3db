#include "CThreadRegister.h"

#include "app/MessageNumbers.h"

namespace vell {

CThreadRegister::CThreadRegister(std::string user, std::string password, HWND window)
    : CThreadSendCredentials(std::move(user), std::move(password), window, WM_REGISTER_DONE,
                             &ServiceUrls::registration) {}

CThreadRegister::~CThreadRegister() { Join(); }

}  // namespace vell
