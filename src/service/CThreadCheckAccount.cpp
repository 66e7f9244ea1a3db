#include "CThreadCheckAccount.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>

#include "CurlGlobal.h"
#include "NetTransport.h"
#include "ServiceUrls.h"
#include "TransferGuard.h"
#include "app/DiagnosticLog.h"
#include "app/MessageNumbers.h"
#include "app/Settings.h"
#include "platform/Folders.h"
#include "platform/MessageQueue.h"

namespace vell {

namespace {

// The encrypted request, read from memory: no request file with the private key in it lands
// on disk.
struct MemorySource {
    const std::string* bytes = nullptr;
    std::size_t position = 0;
};

size_t ReadFromMemory(char* buffer, size_t size, size_t count, void* user) {
    auto* source = static_cast<MemorySource*>(user);
    std::size_t n = std::min(size * count, source->bytes->size() - source->position);
    std::memcpy(buffer, source->bytes->data() + source->position, n);
    source->position += n;
    return n;
}

void Wipe(std::string& s) {
    s.assign(s.size(), '\0');
    s.clear();
}

}  // namespace

CThreadCheckAccount::CThreadCheckAccount(std::string method, HWND window, std::string userId, int agentFlag,
                                         MerchantValues values)
    : method_(std::move(method)), window_(window), userId_(std::move(userId)), agentFlag_(agentFlag),
      values_(std::move(values)) {
    globalHeld_ = CurlGlobal::Acquire();
    handle_ = curl_easy_init();
}

CThreadCheckAccount::~CThreadCheckAccount() {
    Join();
    if (handle_) curl_easy_cleanup(static_cast<CURL*>(handle_));
    if (globalHeld_) CurlGlobal::Release();
}

std::filesystem::path CThreadCheckAccount::RequestPath() { return DataFolder("tmp") / "account.xml"; }

std::string CThreadCheckAccount::BuildRequest() {
    std::string document = MerchantRequest::BuildDocument(method_, userId_, agentFlag_, values_);
    std::string encrypted = MerchantRequest::Encrypt(document, MerchantRequest::KeyFromSettings(), MerchantRequest::NewIv());
    Wipe(document);
    return encrypted;
}

bool CThreadCheckAccount::SendRequest(const std::string& request) {
    if (!handle_ || request.empty()) return false;
    std::string address = ServiceUrls::FromSettings().merchantAccount;
    if (!TransferGuard::IsAllowedAddress(address)) {
        VELL_REPORT("CThreadCheckAccount::SendRequest", "only http and https addresses are allowed");
        return false;
    }
    CURL* h = static_cast<CURL*>(handle_);
    const long timeout = CurrentSettings().httpTimeoutSeconds;
    std::string reply;
    TransferGuard::MemorySink sink{&reply, TransferGuard::kMerchantReplyBytes};
    MemorySource source{&request};
    char errorText[CURL_ERROR_SIZE] = {};
    curl_slist* headers = curl_slist_append(nullptr, "Transfer-Encoding: chunked");
    curl_easy_setopt(h, CURLOPT_URL, address.c_str());
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_READFUNCTION, ReadFromMemory);
    curl_easy_setopt(h, CURLOPT_READDATA, &source);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, TransferGuard::WriteToMemory);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorText);
    NetTransport::ApplyVerbose(h);
    TransferGuard::Apply(h, timeout);
    curl_easy_setopt(h, CURLOPT_TIMEOUT, timeout);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    CURLcode rc = curl_easy_perform(h);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
    curl_slist_free_all(headers);
    // A cut reply (too long, stalled, stopped) is no reply; its blocks could still decrypt.
    if (rc != CURLE_OK) {
        VELL_REPORT("CThreadCheckAccount::SendRequest", "%s",
                    sink.overflowed ? "the reply is longer than allowed" : curl_easy_strerror(rc));
        return false;
    }
    reply_ = MerchantRequest::ReadReply(reply, MerchantRequest::KeyFromSettings());
    return true;
}

void CThreadCheckAccount::Run() {
    std::string request = BuildRequest();
    SendRequest(request);
    Wipe(values_.privateKey);
    PostMessage(window_, WM_ACCOUNT_DONE, reinterpret_cast<WPARAM>(&reply_), reinterpret_cast<LPARAM>(this));
}

}  // namespace vell
