#include "CThreadSendCredentials.h"

#include "platform/MessageQueue.h"

namespace vell {

CThreadSendCredentials::CThreadSendCredentials(std::string user, std::string password, HWND window, UINT doneMessage,
                                               std::string ServiceUrls::*address)
    : user_(std::move(user)),
      password_(std::move(password)),
      window_(window),
      doneMessage_(doneMessage),
      address_(address) {}

CThreadSendCredentials::~CThreadSendCredentials() { Join(); }

void CThreadSendCredentials::Run() {
    transport_ = std::make_unique<NetTransport>();
    transport_->SendCredentials(ServiceUrls::FromSettings().*address_, user_, password_);
    // The password is needed no longer than the request.
    password_.assign(password_.size(), '\0');
    password_.clear();
    PostMessage(window_, doneMessage_, reinterpret_cast<WPARAM>(transport_.get()), reinterpret_cast<LPARAM>(this));
}

}  // namespace vell
