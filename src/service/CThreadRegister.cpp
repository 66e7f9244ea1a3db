#include "CThreadRegister.h"

#include "ServiceUrls.h"
#include "app/MessageNumbers.h"
#include "platform/MessageQueue.h"

namespace vell {

CThreadRegister::CThreadRegister(std::string user, std::string password, HWND window)
    : user_(std::move(user)), password_(std::move(password)), window_(window) {}

CThreadRegister::~CThreadRegister() { Join(); }

void CThreadRegister::Run() {
    transport_ = std::make_unique<NetTransport>();
    transport_->SendCredentials(ServiceUrls::FromSettings().registration, user_, password_);
    // The password is needed no longer than the request.
    password_.assign(password_.size(), '\0');
    password_.clear();
    PostMessage(window_, WM_REGISTER_DONE, reinterpret_cast<WPARAM>(transport_.get()), reinterpret_cast<LPARAM>(this));
}

}  // namespace vell
