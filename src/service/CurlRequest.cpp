/*
 * Owns one libcurl easy handle and prepares it afresh for each request. The constructor takes a
 * global libcurl reference before it creates the handle. If the handle cannot be made, it gives
 * that reference back. Begin resets every option, so each request calls Begin first, then ReplyTo
 * and its own options, then Perform or Post. Post sends its body through a read callback, and
 * MemoryBody lets a string serve as that body.
 */
#include "CurlRequest.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>

#include "CurlGlobal.h"
#include "ServiceUrls.h"
#include "app/DiagnosticLog.h"
#include "app/Settings.h"
#include "platform/StopRequest.h"

namespace vell {

namespace {

CURL* H(void* handle) { return static_cast<CURL*>(handle); }

// Verbose output goes to the diagnostic log: libcurl's own texts and the header lines, with
// secret query values masked. Bodies are never logged.
int LogDebug(CURL*, curl_infotype type, char* data, size_t size, void*) {
    // Only libcurl's informational text and header lines are logged; data and SSL payloads are
    // skipped, and the callback returns 0 in every case.
    if (type != CURLINFO_TEXT && type != CURLINFO_HEADER_IN && type != CURLINFO_HEADER_OUT) return 0;
    std::string text(data, size);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    std::string masked = MaskQueryValues(text);
    VELL_REPORT("CurlRequest::Verbose", "%s", masked.c_str());
    return 0;
}

// A body in memory, read from the start.
struct MemoryBody {
    const std::string* bytes = nullptr;
    std::size_t position = 0;
};

size_t ReadFromMemory(char* buffer, size_t size, size_t count, void* user) {
    auto* body = static_cast<MemoryBody*>(user);
    // Copies as much as both the buffer and the rest of the body allow; at the end it returns 0,
    // which ends the body. A 10-byte body read through a 4-byte buffer goes as 4, 4, 2, then 0.
    std::size_t n = std::min(size * count, body->bytes->size() - body->position);
    std::memcpy(buffer, body->bytes->data() + body->position, n);
    body->position += n;
    return n;
}

}  // namespace

TransportOptions TransportOptions::FromSettings() {
    const Settings& s = CurrentSettings();
    TransportOptions options;
    options.timeoutSeconds = s.httpTimeoutSeconds;
    options.verbose = s.httpVerbose;
    return options;
}

CurlRequest::CurlRequest(TransportOptions options) : options_(options) {
    globalHeld_ = CurlGlobal::Acquire();
    handle_ = curl_easy_init();
    // Without a handle, the global reference is given back at once so the destructor has nothing
    // to release; Valid() then reports false.
    if (!handle_ && globalHeld_) {
        CurlGlobal::Release();
        globalHeld_ = false;
    }
}

CurlRequest::~CurlRequest() {
    if (handle_) curl_easy_cleanup(H(handle_));
    if (globalHeld_) CurlGlobal::Release();
}

void CurlRequest::Begin(const std::string& address, Limit limit) {
    CURL* h = H(handle_);
    // Resetting drops the previous request's callbacks and data pointers, which may point at
    // objects that no longer exist.
    curl_easy_reset(h);
    curl_easy_setopt(h, CURLOPT_URL, address.c_str());
    if (options_.verbose) {
        curl_easy_setopt(h, CURLOPT_DEBUGFUNCTION, LogDebug);
        curl_easy_setopt(h, CURLOPT_VERBOSE, 1L);
    }
    TransferGuard::Apply(h, options_.timeoutSeconds);
    // StallOnly leaves the overall timeout unset, so a long download may run for as long as it
    // keeps moving.
    if (limit == Limit::WholeRequest) curl_easy_setopt(h, CURLOPT_TIMEOUT, options_.timeoutSeconds);
}

void CurlRequest::ReplyTo(TransferGuard::MemorySink& sink) {
    curl_easy_setopt(H(handle_), CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(H(handle_), CURLOPT_WRITEFUNCTION, TransferGuard::WriteToMemory);
}

void CurlRequest::ReplyTo(TransferGuard::FileSink& sink) {
    curl_easy_setopt(H(handle_), CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(H(handle_), CURLOPT_WRITEFUNCTION, TransferGuard::WriteToFile);
}

int CurlRequest::Perform() { return curl_easy_perform(H(handle_)); }

int CurlRequest::Post(ReadFunction read, void* source) {
    CURL* h = H(handle_);
    // Chunked encoding lets the body length stay unknown; libcurl keeps reading until the callback
    // returns 0.
    curl_slist* headers = curl_slist_append(nullptr, "Transfer-Encoding: chunked");
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_READFUNCTION, read);
    curl_easy_setopt(h, CURLOPT_READDATA, source);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    int rc = Perform();
    // The list goes with this request; the handle must not point at it afterwards.
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
    curl_slist_free_all(headers);
    return rc;
}

int CurlRequest::Post(const std::string& body) {
    // source lives on this frame for the whole synchronous Post, which covers every read libcurl
    // makes.
    MemoryBody source{&body};
    return Post(ReadFromMemory, &source);
}

long CurlRequest::ResponseCode() const {
    long code = 0;
    curl_easy_getinfo(H(handle_), CURLINFO_RESPONSE_CODE, &code);
    return code;
}

bool CurlRequest::HttpSuccess() const {
    long code = ResponseCode();
    return code >= 200 && code < 300;
}

// The cap is checked first, because a sink that refuses bytes also makes libcurl report a write
// error, which would otherwise hide the real cause.
std::string CurlRequest::FailureText(int code, bool overCap) const {
    auto rc = static_cast<CURLcode>(code);
    if (overCap) return "the reply is longer than allowed";
    // A callback abort is reported as "stopped" only when a stop was requested; other aborts get
    // libcurl's own text.
    if (rc == CURLE_ABORTED_BY_CALLBACK && StopRequested()) return "stopped";
    if (rc != CURLE_OK) return curl_easy_strerror(rc);
    // A transfer that finished but still failed is put down to its HTTP code, e.g. "HTTP status
    // 404".
    return "HTTP status " + std::to_string(ResponseCode());
}

}  // namespace vell
