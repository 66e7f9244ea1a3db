/*
 * The registration task runs CThreadSendCredentials' shared credential sending and reports its
 * completion with WM_REGISTER_DONE instead.
 */
#include "CThreadRegister.h"

#include "app/MessageNumbers.h"

namespace vell {

CThreadRegister::CThreadRegister(std::string user, std::string password, HWND window, std::string address,
                                 TransportOptions options)
    : CThreadSendCredentials(std::move(user), std::move(password), window, WM_REGISTER_DONE, std::move(address),
                             options) {}

CThreadRegister::~CThreadRegister() { Join(); }

}  // namespace vell
