#include "CThreadCheckAccount.h"

#include <curl/curl.h>

#include "TransferGuard.h"
#include "app/DiagnosticLog.h"
#include "app/MessageNumbers.h"
#include "platform/Folders.h"
#include "platform/MessageQueue.h"

namespace vell {

namespace {

void Wipe(std::string& s) {
    s.assign(s.size(), '\0');
    s.clear();
}

}  // namespace

CThreadCheckAccount::CThreadCheckAccount(std::string method, HWND window, std::string userId, int agentFlag,
                                         MerchantValues values, std::string address, TransportOptions options,
                                         MerchantRequest::Bytes16 key)
    : method_(std::move(method)),
      window_(window),
      userId_(std::move(userId)),
      agentFlag_(agentFlag),
      values_(std::move(values)),
      address_(std::move(address)),
      key_(key),
      curl_(options) {}

CThreadCheckAccount::~CThreadCheckAccount() { Join(); }

std::filesystem::path CThreadCheckAccount::RequestPath() { return DataFolder("tmp") / "account.xml"; }

std::string CThreadCheckAccount::BuildRequest() {
    std::string document = MerchantRequest::BuildDocument(method_, userId_, agentFlag_, values_);
    std::string encrypted = MerchantRequest::Encrypt(document, key_, MerchantRequest::NewIv());
    Wipe(document);
    return encrypted;
}

bool CThreadCheckAccount::SendRequest(const std::string& request) {
    if (!curl_.Valid() || request.empty()) return false;
    if (!TransferGuard::IsAllowedAddress(address_)) {
        VELL_REPORT("CThreadCheckAccount::SendRequest", "only http and https addresses are allowed");
        return false;
    }
    // The encrypted request goes from memory: no request file with the private key in it lands
    // on disk.
    std::string reply;
    TransferGuard::MemorySink sink{&reply, TransferGuard::kMerchantReplyBytes};
    curl_.Begin(address_, CurlRequest::Limit::WholeRequest);
    curl_.ReplyTo(sink);
    int rc = curl_.Post(request);
    // A cut reply (too long, stalled, stopped) is no reply; its blocks could still decrypt. Any
    // HTTP code is read: only a reply that decrypts under the key counts.
    if (rc != CURLE_OK) {
        VELL_REPORT("CThreadCheckAccount::SendRequest", "%s", curl_.FailureText(rc, sink.overflowed).c_str());
        return false;
    }
    reply_ = MerchantRequest::ReadReply(reply, key_);
    return true;
}

void CThreadCheckAccount::Run() {
    std::string request = BuildRequest();
    SendRequest(request);
    Wipe(values_.privateKey);
    PostMessage(window_, WM_ACCOUNT_DONE, reinterpret_cast<WPARAM>(&reply_), reinterpret_cast<LPARAM>(this));
}

}  // namespace vell
