#include "NetTransport.h"

#include <curl/curl.h>
#include <tinyxml.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "ServiceUrls.h"
#include "XmlText.h"
#include "app/DiagnosticLog.h"
#include "app/MessageNumbers.h"
#include "platform/Digest.h"
#include "platform/FileSystem.h"
#include "platform/Folders.h"
#include "platform/MessageQueue.h"
#include "platform/Random.h"
#include "platform/StopRequest.h"
#include "platform/TextEncoding.h"

namespace vell {

namespace {

CURL* H(void* handle) { return static_cast<CURL*>(handle); }

// The read buffer of uploads: larger than libcurl's 64 KB default, so a large archive goes
// out in fewer reads and writes (about a third less processor time per archive; more than
// this gained nothing measurable).
constexpr long kUploadBufferBytes = 512L << 10;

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

// A download attempt's body: kept only up to the length it announced. A body without a
// length could never be accepted, so it is not kept at all (it could be endless).
struct DownloadSink {
    std::FILE* file = nullptr;
    const Announced* announced = nullptr;
    std::int64_t written = 0;
    bool overran = false;
};

size_t DownloadWrite(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<DownloadSink*>(user);
    if (!sink->announced->seen) return 0;  // anything short of size * count aborts
    auto n = static_cast<std::int64_t>(size * count);
    std::int64_t room = std::max<std::int64_t>(0, sink->announced->length - sink->written);
    // The announced bytes are kept and the rest ends the attempt: the file then has the
    // announced length but the attempt failed, which no further attempt repairs.
    std::int64_t take = std::min(n, room);
    size_t put = take > 0 ? std::fwrite(data, 1, static_cast<size_t>(take), sink->file) : 0;
    sink->written += static_cast<std::int64_t>(put);
    if (take < n) sink->overran = true;
    return put;  // short of size * count, it aborts
}

struct ProgressContext {
    TransferOwner* owner = nullptr;
    bool upload = false;
    // libcurl calls back many times a second; the bar hears only of changes.
    long long lastPosted = -1;
};

void PostProgress(TransferOwner* owner, long long percent) {
    PostMessage(owner->window, WM_TRANSFER_PROGRESS, static_cast<WPARAM>(percent), owner->progressBar);
}

void PostChangedProgress(ProgressContext* ctx, long long percent) {
    if (percent == ctx->lastPosted) return;
    ctx->lastPosted = percent;
    PostProgress(ctx->owner, percent);
}

int TransferProgress(void* user, curl_off_t dltotal, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
    if (StopRequested()) return 1;
    auto* ctx = static_cast<ProgressContext*>(user);
    TransferOwner* owner = ctx->owner;
    if (!owner) return 0;
    if (ctx->upload) {
        if (owner->totalSize == 0) return 0;
        double p = static_cast<double>(ulnow) / static_cast<double>(owner->totalSize) * 100.0 + owner->basePercent;
        auto percent = static_cast<long long>(std::floor(p));
        // Bytes sent are not bytes the service kept: 100 waits for its acceptance.
        if (percent > 99) percent = 99;
        if (percent >= 3) PostChangedProgress(ctx, percent);
    } else {
        // Real arithmetic: an integer 100 / total would stay 0 for any file above 100 bytes.
        long long percent = 0;
        if (dltotal > 0)
            percent = static_cast<long long>(static_cast<double>(dlnow) * 100.0 / static_cast<double>(dltotal));
        PostChangedProgress(ctx, percent);
    }
    return 0;
}

// The Response/status of a status reply; doc keeps the parsed reply for its other values.
std::optional<std::string> StatusOf(TiXmlDocument& doc, const std::string& reply) {
    if (!XmlText::Parse(doc, reply)) return std::nullopt;
    return XmlText::Path(&doc, "Response", "status");
}

// A file beside the target that nobody else writes to.
std::filesystem::path PartialPath(const std::filesystem::path& target) {
    std::filesystem::path partial = target;
    partial += ".part-" + RandomHex(6);
    return partial;
}

}  // namespace

NetTransport::NetTransport(TransportOptions options) : requestStatus("-1"), curl_(options) {}

NetTransport::NetTransport(TransferOwner* owner, TransportOptions options) : owner_(owner), curl_(options) {}

bool NetTransport::CheckAddress(const std::string& address) {
    if (TransferGuard::IsAllowedAddress(address)) return true;
    std::string scheme = TransferGuard::SchemeOf(address);
    failure = "only http and https addresses are allowed" + (scheme.empty() ? std::string() : ", not " + scheme);
    VELL_REPORT("NetTransport::CheckAddress", "%s", failure.c_str());
    return false;
}

bool NetTransport::GetStatusReply(const std::string& address, std::string& reply, std::string& status, CodeRule rule) {
    failure.clear();
    clientOutcome = ClientOutcome::None;
    if (!CheckAddress(address)) {
        status = kStatusRefusedAddress;
        clientOutcome = ClientOutcome::RefusedAddress;
        return false;
    }
    TransferGuard::MemorySink sink{&reply, TransferGuard::kStatusReplyBytes};
    curl_.Begin(address, CurlRequest::Limit::WholeRequest);
    curl_.ReplyTo(sink);
    int rc = curl_.Perform();
    if (rc == CURLE_UNSUPPORTED_PROTOCOL) {
        // A scheme libcurl guessed for an address without one.
        failure = "only http and https addresses are allowed";
        VELL_REPORT("NetTransport::CheckAddress", "%s", failure.c_str());
        status = kStatusRefusedAddress;
        clientOutcome = ClientOutcome::RefusedAddress;
        return false;
    }
    long code = curl_.ResponseCode();
    if (rule == CodeRule::Only200 && code != 200) {
        failure = curl_.FailureText(rc, false);
        status = code == 0 ? "404" : std::to_string(code);
        return false;
    }
    if (rc != CURLE_OK) {
        // A cut reply is no reply: its beginning could still parse.
        failure = curl_.FailureText(rc, sink.overflowed);
        VELL_REPORT("NetTransport::GetStatusReply", "%s", failure.c_str());
        reply.clear();
    }
    return true;
}

int NetTransport::SendCredentials(const std::string& address, const std::string& user, const std::string& password) {
    if (!HasHandle()) return -1;
    clientOutcome = ClientOutcome::None;
    // Nothing is sent for a name or password that the service could not read as sent.
    auto unencodable = [this](const char* what) {
        signInStatus = kStatusUnencodable;
        clientOutcome = ClientOutcome::Unencodable;
        failure = std::string("the ") + what + " has characters without a code page 936 form";
        return -1;
    };
    auto encodedUser = EncodeQueryValue(user);
    if (!encodedUser) return unencodable("user name");
    std::string url = address + "&vellstreamun=" + *encodedUser;
    if (address.find("login", 1) != std::string::npos) {
        // The service compares against the password it got at registration, so the digest is
        // taken over the same code page 936 bytes.
        auto bytes = Utf8ToCp936(password);
        if (!bytes) return unencodable("password");
        std::string h1 = Md5Hex(*bytes);
        std::string k = std::to_string(ThreadRand());
        std::string h2 = Md5Hex(h1 + k);
        url += "&vellstreampwd=" + h2 + "&checkcode=" + k;
    } else {
        auto encodedPassword = EncodeQueryValue(password);
        if (!encodedPassword) return unencodable("password");
        url += "&vellstreampwd=" + *encodedPassword;
    }

    std::string reply;
    if (!GetStatusReply(url, reply, signInStatus)) return -1;
    TiXmlDocument doc;
    auto status = StatusOf(doc, reply);
    if (!status) {
        signInStatus = "-100";
        return -1;
    }
    signInStatus = *status;
    userId = XmlText::Path(&doc, "Response", "userid").value_or("");
    return 0;
}

int NetTransport::RequestStatus(const std::string& address) {
    if (!HasHandle()) return -1;
    std::string reply;
    if (!GetStatusReply(address, reply, requestStatus)) return -1;
    TiXmlDocument doc;
    auto status = StatusOf(doc, reply);
    if (!status) return -1;
    requestStatus = *status;
    return 0;
}

std::string NetTransport::RequestVersion(const std::string& address) {
    if (!HasHandle()) return "";
    // The version check has always read the document whatever the HTTP code came with it, and
    // its status stays out of requestStatus.
    std::string reply, ignored;
    if (!GetStatusReply(address, reply, ignored, CodeRule::Any)) return "";
    TiXmlDocument doc;
    auto status = StatusOf(doc, reply);
    if (!status) return "";
    if (*status == "-1") return "-1";
    if (*status == "0") return XmlText::Path(&doc, "Response", "downloadURL").value_or("");
    return "";
}

int NetTransport::DownloadWithoutProgress(const std::string& address, const std::filesystem::path& target,
                                          std::uint64_t maxBytes) {
    failure.clear();
    auto partial = PartialPath(target);
    std::FILE* file = HasHandle() && CheckAddress(address) ? std::fopen(partial.c_str(), "wb+") : nullptr;
    if (!file) {
        VELL_REPORT("NetTransport::DownloadWithoutProgress", "download publish fail!");
        return -1;
    }
    TransferGuard::FileSink sink{file, maxBytes};
    curl_.Begin(address, CurlRequest::Limit::WholeRequest);
    curl_.ReplyTo(sink);
    int rc = curl_.Perform();
    bool closed = std::fclose(file) == 0;
    std::error_code ec;
    if (rc == CURLE_OK && curl_.HttpSuccess() && closed) {
        std::filesystem::rename(partial, target, ec);
        if (!ec) return 0;
        failure = "the file could not be put in place: " + ec.message();
    } else {
        failure = closed ? curl_.FailureText(rc, sink.overflowed) : "the file could not be written";
    }
    std::filesystem::remove(partial, ec);
    VELL_REPORT("NetTransport::DownloadWithoutProgress", "download publish fail!");
    return -1;
}

int NetTransport::DownloadWithProgress(const std::string& address, const std::filesystem::path& target) {
    if (!HasHandle()) return -2;
    failure.clear();
    if (!CheckAddress(address)) return -1;
    CURL* h = H(curl_.Handle());
    ProgressContext progress{owner_, false};
    for (int attempt = 0; attempt < 4; ++attempt) {
        Announced announced;
        std::FILE* file = std::fopen(target.c_str(), "wb+");
        if (!file) continue;
        // Every attempt starts the bar from the beginning, before anything is known.
        if (owner_) PostChangedProgress(&progress, 0);
        DownloadSink sink{file, &announced};
        // No time limit for the whole file, which may be large; a stall ends the attempt.
        curl_.Begin(address, CurlRequest::Limit::StallOnly);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, DownloadWrite);
        curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, TransferProgress);
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, &progress);
        curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, HeaderLine);
        curl_easy_setopt(h, CURLOPT_HEADERDATA, &announced);
        int rc = curl_.Perform();
        bool closed = std::fclose(file) == 0;
        auto size = FileSize(target);
        if (sink.overran) {
            failure = "the body is longer than it announced";
            VELL_REPORT("NetTransport::DownloadWithProgress", "%s", failure.c_str());
        } else if (!announced.seen && rc == CURLE_WRITE_ERROR) {
            failure = "the reply announced no length";
        } else if (rc != CURLE_OK || !curl_.HttpSuccess()) {
            failure = curl_.FailureText(rc, false);
        }
        // Without an announced length no attempt can be judged complete.
        if (announced.seen && size && static_cast<std::int64_t>(*size) == announced.length) {
            bool ok = rc == CURLE_OK && curl_.HttpSuccess() && closed;
            if (ok) failure.clear();
            return ok ? 0 : -1;
        }
        if (StopRequested()) return -1;
    }
    if (failure.empty()) failure = "no attempt had the announced length";
    return -2;
}

int NetTransport::UpFile(const std::string& address, const std::filesystem::path& source,
                         const std::filesystem::path& replyFile, bool resume) {
    if (!HasHandle()) return -1;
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
    return PostFile(address, source, offset, replyFile, nullptr, true);
}

int NetTransport::PostFile(const std::string& address, const std::filesystem::path& source, std::int64_t offset,
                           const std::filesystem::path& replyFile, std::string* replyText, bool progressShown) {
    if (!HasHandle()) return -1;
    failure.clear();
    if (!CheckAddress(address)) return -1;
    std::FILE* reply = replyText ? nullptr : std::fopen(replyFile.c_str(), "w+");
    if (!replyText && !reply) return -1;
    std::FILE* file = std::fopen(source.c_str(), "rb");
    if (!file) {
        if (reply) std::fclose(reply);
        return -1;
    }
    if (offset > 0) fseeko(file, static_cast<off_t>(offset), SEEK_SET);

    CURL* h = H(curl_.Handle());
    ProgressContext progress{progressShown ? owner_ : nullptr, true};
    TransferGuard::FileSink replySink{reply, TransferGuard::kStatusReplyBytes};
    if (replyText) replyText->clear();
    TransferGuard::MemorySink memorySink{replyText, TransferGuard::kStatusReplyBytes};
    curl_.Begin(address, CurlRequest::Limit::WholeRequest);
    if (replyText) curl_.ReplyTo(memorySink);
    else curl_.ReplyTo(replySink);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, TransferProgress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &progress);
    curl_easy_setopt(h, CURLOPT_UPLOAD_BUFFERSIZE, kUploadBufferBytes);
    int rc = curl_.Post(FileRead, file);
    std::fclose(file);
    bool closed = !reply || std::fclose(reply) == 0;
    // An error page from the service is no reply to this step.
    bool ok = rc == CURLE_OK && curl_.HttpSuccess() && closed;
    if (!ok) {
        failure = curl_.FailureText(rc, replyText ? memorySink.overflowed : replySink.overflowed);
        if (replyText) replyText->clear();
    }
    return ok ? 0 : -1;
}

std::filesystem::path NetTransport::UploadReplyPath() { return DataFolder("config") / "uploadResponse.xml"; }

void NetTransport::ReportUploadOutcome(std::int64_t heldBytes, bool offsetKnown, std::int64_t confirmedBytes) {
    if (!owner_ || owner_->totalSize == 0) return;
    long long percent;
    if (uploadStatus == "1") {
        percent = 100;
    } else {
        // What the service says it kept; without a reply, what it confirmed before this step.
        // Bytes sent are not bytes kept, so the bar goes back to what is known.
        std::int64_t held = offsetKnown ? heldBytes : confirmedBytes;
        percent = static_cast<long long>(static_cast<double>(std::max<std::int64_t>(held, 0)) /
                                         static_cast<double>(owner_->totalSize) * 100.0);
        if (percent > 99) percent = 99;
    }
    PostProgress(owner_, percent);
}

int NetTransport::UpFiles(const std::filesystem::path& archive, const std::string& uploadAddress,
                          const std::filesystem::path& requestFile, const std::string& contentId) {
    auto replyPath = UploadReplyPath();
    // Step 2 names the archive by its content id and user id; without their query form the
    // archive could not be sent, so nothing is.
    std::string uid = contentId.substr(0, contentId.find('_'));
    auto encodedId = EncodeQueryValue(contentId);
    auto encodedUid = EncodeQueryValue(uid);
    if (!encodedId || !encodedUid) {
        failure = "the content id has characters without a code page 936 form";
        return -1;
    }
    // The request document always goes whole, and the bar hears nothing of it: its bytes are
    // not archive bytes. Its reply is read from memory, so the offset step 2 starts from is the
    // service's answer about this archive, whatever else the reply file held meanwhile.
    std::string first;
    int rc = PostFile(uploadAddress + "1", requestFile, 0, {}, &first, false);
    if (rc != 0) {
        VELL_REPORT("NetTransport::UpFiles", "上传第一步失败");
        return rc;
    }
    SaveFile(replyPath, first);
    std::string firstStatus;
    std::int64_t offset = -1;
    auto size = FileSize(archive);
    if (!ParseUploadResponse(first, firstStatus, offset) || !size || offset < 0 ||
        static_cast<std::uint64_t>(offset) > *size) {
        // Sent from a guess, the archive could land on top of bytes the service holds.
        failure = "the service's reply to the request document names no usable offset";
        VELL_REPORT("NetTransport::UpFiles", "%s", failure.c_str());
        return -1;
    }
    if (owner_ && owner_->totalSize > 0) {
        owner_->basePercent = std::min(
            99, static_cast<int>(static_cast<double>(offset) / static_cast<double>(owner_->totalSize) * 100.0));
        // The bar starts at what the service holds, also when an earlier attempt showed more.
        if (owner_->basePercent >= 3) PostProgress(owner_, owner_->basePercent);
    }
    PostFile(uploadAddress + "2&name=" + *encodedId + "&uid=" + *encodedUid, archive, offset, replyPath, nullptr, true);
    std::int64_t held = 0;
    bool offsetKnown = false;
    auto replySize = FileSize(replyPath);
    if (replySize && *replySize > 0) {
        std::string status = uploadStatus;
        offsetKnown = ReadUploadResponse(replyPath, status, held);
        uploadStatus = status;
    }
    ReportUploadOutcome(held, offsetKnown, offset);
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
    return text && ParseUploadResponse(*text, status, offset);
}

bool NetTransport::ParseUploadResponse(const std::string& text, std::string& status, std::int64_t& offset) {
    TiXmlDocument doc;
    if (!XmlText::Parse(doc, text)) return false;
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
