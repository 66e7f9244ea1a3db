#include "NetTransport.h"

#include <curl/curl.h>
#include <tinyxml.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "CurlGlobal.h"
#include "ServiceUrls.h"
#include "XmlText.h"
#include "app/DiagnosticLog.h"
#include "app/MessageNumbers.h"
#include "app/Settings.h"
#include "platform/Digest.h"
#include "platform/FileSystem.h"
#include "platform/Folders.h"
#include "platform/MessageQueue.h"
#include "platform/Random.h"
#include "platform/TextEncoding.h"

namespace vell {

namespace {

CURL* H(void* handle) { return static_cast<CURL*>(handle); }

size_t MemoryWrite(char* data, size_t size, size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

size_t FileWrite(char* data, size_t size, size_t count, void* user) {
    return std::fwrite(data, size, count, static_cast<std::FILE*>(user)) * size;
}

size_t FileRead(char* buffer, size_t size, size_t count, void* user) {
    auto* file = static_cast<std::FILE*>(user);
    if (std::ferror(file)) return CURL_READFUNC_ABORT;
    return std::fread(buffer, 1, size * count, file);
}

// The length a download attempt announces.
struct Announced {
    std::int64_t length = 0;
    bool seen = false;
};

size_t HeaderLine(char* data, size_t size, size_t count, void* user) {
    std::string line(data, size * count);
    long value = 0;
    if (std::sscanf(line.c_str(), "Content-Length: %ld\n", &value) == 1) {
        auto* a = static_cast<Announced*>(user);
        a->length = value;
        a->seen = true;
    }
    return size * count;
}

struct ProgressContext {
    TransferOwner* owner = nullptr;
    bool upload = false;
};

int TransferProgress(void* user, curl_off_t dltotal, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
    auto* ctx = static_cast<ProgressContext*>(user);
    TransferOwner* owner = ctx->owner;
    if (!owner) return 0;
    if (ctx->upload) {
        if (owner->totalSize == 0) return 0;
        double p = static_cast<double>(ulnow) / static_cast<double>(owner->totalSize) * 100.0 + owner->basePercent;
        auto percent = static_cast<long long>(std::floor(p));
        if (percent >= 3) {
            PostMessage(owner->window, WM_TRANSFER_PROGRESS, static_cast<WPARAM>(percent), owner->progressBar);
        }
    } else {
        // Real arithmetic: an integer 100 / total would stay 0 for any file above 100 bytes.
        long long percent = 0;
        if (dltotal > 0) percent = static_cast<long long>(static_cast<double>(dlnow) * 100.0 / static_cast<double>(dltotal));
        PostMessage(owner->window, WM_TRANSFER_PROGRESS, static_cast<WPARAM>(percent), owner->progressBar);
    }
    return 0;
}

int IgnoreDebug(CURL*, curl_infotype, char*, size_t, void*) { return 0; }

// Verbose output goes to the diagnostic log: libcurl's own texts and the header lines, with
// secret query values masked. Bodies are never logged.
int LogDebug(CURL*, curl_infotype type, char* data, size_t size, void*) {
    if (type != CURLINFO_TEXT && type != CURLINFO_HEADER_IN && type != CURLINFO_HEADER_OUT) return 0;
    std::string text(data, size);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    std::string masked = MaskQueryValues(text);
    VELL_REPORT("NetTransport::Verbose", "%s", masked.c_str());
    return 0;
}

long Timeout() { return CurrentSettings().httpTimeoutSeconds; }

// An error page is not the file that was asked for.
bool HttpSuccess(void* handle) {
    long code = 0;
    curl_easy_getinfo(H(handle), CURLINFO_RESPONSE_CODE, &code);
    return code >= 200 && code < 300;
}

std::string CodeText(void* handle) {
    long code = 0;
    curl_easy_getinfo(H(handle), CURLINFO_RESPONSE_CODE, &code);
    return std::to_string(code);
}

}  // namespace

NetTransport::NetTransport() : requestStatus("-1") {
    globalHeld_ = CurlGlobal::Acquire();
    handle_ = curl_easy_init();
    if (!handle_ && globalHeld_) {
        CurlGlobal::Release();
        globalHeld_ = false;
    }
}

NetTransport::NetTransport(TransferOwner* owner) : owner_(owner) {
    globalHeld_ = CurlGlobal::Acquire();
    handle_ = curl_easy_init();
    if (!handle_ && globalHeld_) {
        CurlGlobal::Release();
        globalHeld_ = false;
    }
}

NetTransport::~NetTransport() {
    if (handle_) curl_easy_cleanup(H(handle_));
    if (globalHeld_) CurlGlobal::Release();
}

void NetTransport::ApplyVerbose(void* handle) {
    if (CurrentSettings().httpVerbose) {
        curl_easy_setopt(H(handle), CURLOPT_DEBUGFUNCTION, LogDebug);
        curl_easy_setopt(H(handle), CURLOPT_VERBOSE, 1L);
    } else {
        curl_easy_setopt(H(handle), CURLOPT_VERBOSE, 0L);
    }
}

bool NetTransport::GetStatusReply(const std::string& address, std::string& reply, std::string& status) {
    CURL* h = H(handle_);
    curl_easy_reset(h);
    curl_easy_setopt(h, CURLOPT_URL, address.c_str());
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &reply);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, MemoryWrite);
    SetVerbose();
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 1L);
    curl_easy_setopt(h, CURLOPT_TIMEOUT, Timeout());
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_perform(h);
    std::string code = CodeText(handle_);
    if (code != "200") {
        status = code == "0" ? "404" : code;
        return false;
    }
    return true;
}

int NetTransport::SendCredentials(const std::string& address, const std::string& user,
                                  const std::string& password) {
    if (!handle_) return -1;
    auto encodedUser = EncodeQueryValue(user);
    if (!encodedUser) return -1;
    std::string url = address + "&vellstreamun=" + *encodedUser;
    if (address.find("login", 1) != std::string::npos) {
        // The service compares against the password it got at registration, so the digest is
        // taken over the same code page 936 bytes.
        auto bytes = Utf8ToCp936(password);
        if (!bytes) return -1;
        std::string h1 = Md5Hex(*bytes);
        std::string k = std::to_string(ThreadRand());
        std::string h2 = Md5Hex(h1 + k);
        url += "&vellstreampwd=" + h2 + "&checkcode=" + k;
    } else {
        auto encodedPassword = EncodeQueryValue(password);
        if (!encodedPassword) return -1;
        url += "&vellstreampwd=" + *encodedPassword;
    }

    std::string reply;
    if (!GetStatusReply(url, reply, signInStatus)) return -1;
    TiXmlDocument doc;
    bool wellFormed = XmlText::Parse(doc, reply);
    auto status = wellFormed ? XmlText::Path(&doc, "Response", "status") : std::nullopt;
    if (!status) {
        signInStatus = "-100";
        return -1;
    }
    signInStatus = *status;
    userId = XmlText::Path(&doc, "Response", "userid").value_or("");
    return 0;
}

int NetTransport::RequestStatus(const std::string& address) {
    if (!handle_) return -1;
    std::string reply;
    if (!GetStatusReply(address, reply, requestStatus)) return -1;
    TiXmlDocument doc;
    bool wellFormed = XmlText::Parse(doc, reply);
    auto status = wellFormed ? XmlText::Path(&doc, "Response", "status") : std::nullopt;
    if (!status) return -1;
    requestStatus = *status;
    return 0;
}

std::string NetTransport::RequestVersion(const std::string& address) {
    if (!handle_) return "";
    CURL* h = H(handle_);
    std::string reply;
    curl_easy_reset(h);
    curl_easy_setopt(h, CURLOPT_URL, address.c_str());
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &reply);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, MemoryWrite);
    SetVerbose();
    // A stalled service must not keep the check open for ever.
    curl_easy_setopt(h, CURLOPT_TIMEOUT, Timeout());
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_perform(h);
    TiXmlDocument doc;
    bool wellFormed = XmlText::Parse(doc, reply);
    auto status = wellFormed ? XmlText::Path(&doc, "Response", "status") : std::nullopt;
    if (!status) return "";
    if (*status == "-1") return "-1";
    if (*status == "0") return XmlText::Path(&doc, "Response", "downloadURL").value_or("");
    return "";
}

int NetTransport::DownloadWithoutProgress(const std::string& address, const std::filesystem::path& target) {
    std::FILE* file = handle_ ? std::fopen(target.c_str(), "wb+") : nullptr;
    if (!file) {
        VELL_REPORT("NetTransport::DownloadWithoutProgress", "download publish fail!");
        return -1;
    }
    CURL* h = H(handle_);
    curl_easy_reset(h);
    curl_easy_setopt(h, CURLOPT_URL, address.c_str());
    curl_easy_setopt(h, CURLOPT_WRITEDATA, file);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, FileWrite);
    SetVerbose();
    curl_easy_setopt(h, CURLOPT_TIMEOUT, Timeout());
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    CURLcode rc = curl_easy_perform(h);
    bool closed = std::fclose(file) == 0;
    if (rc != CURLE_OK || !HttpSuccess(handle_) || !closed) {
        VELL_REPORT("NetTransport::DownloadWithoutProgress", "download publish fail!");
        return -1;
    }
    return 0;
}

int NetTransport::DownloadWithProgress(const std::string& address, const std::filesystem::path& target) {
    if (!handle_) return -2;
    CURL* h = H(handle_);
    ProgressContext progress{owner_, false};
    for (int attempt = 0; attempt < 4; ++attempt) {
        Announced announced;
        std::FILE* file = std::fopen(target.c_str(), "wb+");
        if (!file) continue;
        curl_easy_reset(h);
        curl_easy_setopt(h, CURLOPT_URL, address.c_str());
        curl_easy_setopt(h, CURLOPT_WRITEDATA, file);
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, FileWrite);
        SetVerbose();
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, TransferProgress);
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, &progress);
        curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, HeaderLine);
        curl_easy_setopt(h, CURLOPT_HEADERDATA, &announced);
        curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
        CURLcode rc = curl_easy_perform(h);
        bool closed = std::fclose(file) == 0;
        auto size = FileSize(target);
        // Without an announced length no attempt can be judged complete.
        if (announced.seen && size && static_cast<std::int64_t>(*size) == announced.length) {
            return rc == CURLE_OK && HttpSuccess(handle_) && closed ? 0 : -1;
        }
    }
    return -2;
}

int NetTransport::UpFile(const std::string& address, const std::filesystem::path& source,
                         const std::filesystem::path& replyFile, bool resume) {
    if (!handle_) return -1;
    std::int64_t offset = 0;
    if (resume) {
        auto replySize = FileSize(replyFile);
        if (replySize && *replySize > 0) {
            std::string ignored;
            ReadUploadResponse(replyFile, ignored, offset);
        }
        if (offset < 0) offset = 0;
    }
    std::uint64_t total = owner_ ? owner_->totalSize : 0;
    if (owner_) {
        owner_->basePercent =
            total ? static_cast<int>(static_cast<double>(offset) / static_cast<double>(total) * 100.0) : 0;
    }

    std::FILE* reply = std::fopen(replyFile.c_str(), "w+");
    if (!reply) return -1;
    std::FILE* file = std::fopen(source.c_str(), "rb");
    if (!file) {
        std::fclose(reply);
        return -1;
    }
    if (offset > 0) fseeko(file, static_cast<off_t>(offset), SEEK_SET);

    CURL* h = H(handle_);
    ProgressContext progress{owner_, true};
    curl_slist* headers = curl_slist_append(nullptr, "Transfer-Encoding: chunked");
    curl_easy_reset(h);
    curl_easy_setopt(h, CURLOPT_URL, address.c_str());
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_READFUNCTION, FileRead);
    curl_easy_setopt(h, CURLOPT_READDATA, file);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, reply);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, FileWrite);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, TransferProgress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &progress);
    curl_easy_setopt(h, CURLOPT_TIMEOUT, Timeout());
    curl_easy_setopt(h, CURLOPT_DEBUGFUNCTION, IgnoreDebug);
    SetVerbose();
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    CURLcode rc = curl_easy_perform(h);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
    curl_slist_free_all(headers);
    std::fclose(file);
    bool closed = std::fclose(reply) == 0;
    return rc == CURLE_OK && closed ? 0 : -1;
}

std::filesystem::path NetTransport::UploadReplyPath() { return DataFolder("config") / "uploadResponse.xml"; }

int NetTransport::UpFiles(const std::filesystem::path& archive, const std::string& uploadAddress,
                          const std::filesystem::path& requestFile, const std::string& contentId) {
    auto replyPath = UploadReplyPath();
    // The request document always goes whole: an offset in the reply counts archive bytes.
    int rc = UpFile(uploadAddress + "1", requestFile, replyPath, false);
    if (rc != 0) {
        VELL_REPORT("NetTransport::UpFiles", "上传第一步失败");
        return rc;
    }
    std::string uid = contentId.substr(0, contentId.find('_'));
    auto encodedId = EncodeQueryValue(contentId);
    auto encodedUid = EncodeQueryValue(uid);
    if (encodedId && encodedUid) {
        UpFile(uploadAddress + "2&name=" + *encodedId + "&uid=" + *encodedUid, archive, replyPath);
    }
    auto replySize = FileSize(replyPath);
    if (replySize && *replySize > 0) {
        std::string status = uploadStatus;
        std::int64_t offset = 0;
        ReadUploadResponse(replyPath, status, offset);
        uploadStatus = status;
    }
    if (uploadStatus == "-1") return -1;
    std::error_code ec;
    std::filesystem::remove(replyPath, ec);
    if (ec) {
        VELL_REPORT("NetTransport::UpFiles", "删除responsexml失败：%d ", ec.value());
        return ec.value();
    }
    return 0;
}

bool NetTransport::ReadUploadResponse(const std::filesystem::path& replyFile, std::string& status,
                                      std::int64_t& offset) {
    auto text = LoadFile(replyFile);
    if (!text) return false;
    TiXmlDocument doc;
    if (!XmlText::Parse(doc, *text)) return false;
    auto code = XmlText::Path(&doc, "Response", "Payload", "StatusCode");
    if (!code) return false;
    status = *code;
    auto off = XmlText::Path(&doc, "Response", "Payload", "Offset");
    if (!off) return false;
    offset = ParseLeadingInteger(*off);
    return true;
}

std::int64_t NetTransport::ParseLeadingInteger(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    std::int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        if (value > (INT64_MAX - 9) / 10) break;  // stop before overflow
        value = value * 10 + (text[i] - '0');
    }
    return negative ? -value : value;
}

}  // namespace vell
