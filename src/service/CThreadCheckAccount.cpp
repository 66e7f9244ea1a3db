#include "CThreadCheckAccount.h"

#include <curl/curl.h>

#include <cstdio>

#include "CurlGlobal.h"
#include "NetTransport.h"
#include "ServiceUrls.h"
#include "app/MessageNumbers.h"
#include "app/Settings.h"
#include "platform/FileSystem.h"
#include "platform/Folders.h"
#include "platform/MessageQueue.h"

namespace vell {

namespace {

size_t ReadFromFile(char* buffer, size_t size, size_t count, void* user) {
    auto* file = static_cast<std::FILE*>(user);
    if (std::ferror(file)) return CURL_READFUNC_ABORT;
    return std::fread(buffer, 1, size * count, file);
}

// The whole reply, whatever its length.
size_t AppendReply(char* data, size_t size, size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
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

bool CThreadCheckAccount::WriteRequest(const std::filesystem::path& path) {
    // Only the encrypted form reaches the disk: the document holds the merchant's private key.
    std::string document = MerchantRequest::BuildDocument(method_, userId_, agentFlag_, values_);
    std::string encrypted = MerchantRequest::Encrypt(document, MerchantRequest::KeyFromSettings(), MerchantRequest::NewIv());
    Wipe(document);
    return !encrypted.empty() && SaveFile(path, encrypted);
}

bool CThreadCheckAccount::SendRequest(const std::filesystem::path& path) {
    std::FILE* file = handle_ ? std::fopen(path.c_str(), "rb") : nullptr;
    if (!file) return false;
    CURL* h = static_cast<CURL*>(handle_);
    std::string address = ServiceUrls::FromSettings().merchantAccount;
    std::string reply;
    char errorText[CURL_ERROR_SIZE] = {};
    curl_slist* headers = curl_slist_append(nullptr, "Transfer-Encoding: chunked");
    curl_easy_setopt(h, CURLOPT_URL, address.c_str());
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_READFUNCTION, ReadFromFile);
    curl_easy_setopt(h, CURLOPT_READDATA, file);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &reply);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, AppendReply);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorText);
    NetTransport::ApplyVerbose(h);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 1L);
    curl_easy_setopt(h, CURLOPT_TIMEOUT, static_cast<long>(CurrentSettings().httpTimeoutSeconds));
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_perform(h);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
    curl_slist_free_all(headers);
    std::fclose(file);
    reply_ = MerchantRequest::ReadReply(reply, MerchantRequest::KeyFromSettings());
    return true;
}

void CThreadCheckAccount::Run() {
    auto path = RequestPath();
    if (!path.empty() && WriteRequest(path) && SendRequest(path)) DeleteFileAt(path);
    Wipe(values_.privateKey);
    PostMessage(window_, WM_ACCOUNT_DONE, reinterpret_cast<WPARAM>(&reply_), reinterpret_cast<LPARAM>(this));
}

}  // namespace vell
