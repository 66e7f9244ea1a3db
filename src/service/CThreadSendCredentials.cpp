/*
 * Sends one account and password on the task thread, then posts the completion message chosen by
 * the subclass. The transport that made the request outlives Run so that the receiver can read its
 * results.
 */
#include "CThreadSendCredentials.h"

#include "platform/MessageQueue.h"

namespace vell {

CThreadSendCredentials::CThreadSendCredentials(std::string user, std::string password, HWND window, UINT doneMessage,
                                               std::string address, TransportOptions options)
    : user_(std::move(user)),
      password_(std::move(password)),
      window_(window),
      doneMessage_(doneMessage),
      address_(std::move(address)),
      options_(options) {}

CThreadSendCredentials::~CThreadSendCredentials() { Join(); }

void CThreadSendCredentials::Run() {
    // The transport is made on the task thread and kept after Run, because the completion message
    // hands its pointer to the receiver.
    transport_ = std::make_unique<NetTransport>(options_);
    transport_->SendCredentials(address_, user_, password_);
    // The password is needed no longer than the request.
    password_.assign(password_.size(), '\0');
    password_.clear();
    PostMessage(window_, doneMessage_, reinterpret_cast<WPARAM>(transport_.get()), reinterpret_cast<LPARAM>(this));
}

}  // namespace vell
