#pragma once
// The requests to the service on one libcurl handle (CurlRequest), and their results. A
// transport belongs to the task thread that made it; the sign-in and registration tasks let
// their window read theirs after the completion message. Its time limit and verbose output
// are those it was made with.
#include <cstdint>
#include <filesystem>
#include <string>

#include "CurlRequest.h"
#include "TransferGuard.h"
#include "platform/WinTypes.h"

namespace vell {

// What a transfer reports progress to: the task that owns the transport.
struct TransferOwner {
    HWND window = nullptr;
    // The progress bar's identity key, sent back as lParam of WM_TRANSFER_PROGRESS.
    LPARAM progressBar = 0;
    // Upload size in bytes; progress is reported only when it is known.
    std::uint64_t totalSize = 0;
    // Percentage already held by the service when an upload resumes; set by UpFile.
    int basePercent = 0;
};

class NetTransport {
public:
    // For requests without progress (sign-in, registration, list, version, deletion). A task
    // passes the options it copied when it was made; the default reads the settings now, on
    // the caller's thread.
    explicit NetTransport(TransportOptions options = TransportOptions::FromSettings());
    // For transfers that report progress to their owner (publishing, download, pictures).
    explicit NetTransport(TransferOwner* owner, TransportOptions options = TransportOptions::FromSettings());
    NetTransport(const NetTransport&) = delete;
    NetTransport& operator=(const NetTransport&) = delete;

    bool HasHandle() const { return curl_.Valid(); }

    // Sign-in (an address with "login" after its first character: the salted password digest
    // is sent) or registration (the password itself). 0 when a status was read.
    int SendCredentials(const std::string& address, const std::string& user, const std::string& password);
    // GET of a status reply; 0 when its status was read into requestStatus.
    int RequestStatus(const std::string& address);
    // "-1" (current), the address of a newer client, or empty (no usable reply).
    std::string RequestVersion(const std::string& address);
    // 0 or -1. The body goes to a temporary file beside the target, renamed into place only
    // when it arrived whole with a success code and within maxBytes; a failure leaves the
    // target as it was.
    int DownloadWithoutProgress(const std::string& address, const std::filesystem::path& target,
                                std::uint64_t maxBytes = TransferGuard::kSmallFileBytes);
    // Up to four attempts, each accepted only at the announced Content-Length: 0 success,
    // -1 transfer error at the right length (or an address that is not http or https, or a
    // stop request), -2 no attempt of the announced length. A body is never written past the
    // length it announced, and one without a length is not kept.
    int DownloadWithProgress(const std::string& address, const std::filesystem::path& target);
    // One resumable POST of the file's bytes from the offset a leftover reply file names
    // (from 0 when resume is false); the service's reply replaces the reply file. 0 when the
    // body went out and the service answered with a success code, else -1.
    int UpFile(const std::string& address, const std::filesystem::path& source, const std::filesystem::path& replyFile,
               bool resume = true);
    // Both steps of the upload: the request document, then the archive from the offset the
    // service's reply to the document names (no archive is sent when that reply names none
    // within the archive). 0 when the service answered with a status other than "-1"; sets
    // uploadStatus. Nothing is sent when the content id or its user id has no code page 936
    // form. Progress: none during the document; the held share when the archive starts, the
    // share sent while it goes, and at the end what the service says it kept (or, without a
    // reply, what it held before). Callers hold the data root's upload slot (UploadSlot).
    int UpFiles(const std::filesystem::path& archive, const std::string& uploadAddress,
                const std::filesystem::path& requestFile, const std::string& contentId);

    // True when the file holds Response/Payload/StatusCode and Response/Payload/Offset.
    static bool ReadUploadResponse(const std::filesystem::path& replyFile, std::string& status, std::int64_t& offset);
    // The same for a reply in memory.
    static bool ParseUploadResponse(const std::string& text, std::string& status, std::int64_t& offset);
    // Leading blanks and tabs, an optional sign, decimal digits; anything else ends it.
    static std::int64_t ParseLeadingInteger(const std::string& text);
    // Where the upload replies are kept between attempts.
    static std::filesystem::path UploadReplyPath();

    // Statuses the client sets itself, besides the service's and the HTTP codes: the user
    // name or password has no code page 936 form (nothing was sent), or the address is not
    // an http or https address (nothing was fetched).
    static constexpr const char* kStatusUnencodable = "-101";
    static constexpr const char* kStatusRefusedAddress = "-102";
    // Which of the two the last request ended in, if any. The status texts alone cannot tell:
    // a service may reply "-101" itself, and that is its code, not our outcome.
    enum class ClientOutcome { None, Unencodable, RefusedAddress };
    ClientOutcome clientOutcome = ClientOutcome::None;

    // Results.
    std::string uploadStatus = "-1";
    std::string signInStatus = "-2";
    std::string userId;
    std::string requestStatus;
    // Why the last request failed, in words, for the diagnostic log and the command line;
    // empty after a success.
    std::string failure;

private:
    // Which HTTP codes a status reply may come with: only 200 (its code then goes to the
    // status otherwise, "404" without a connection), or any (the document alone decides).
    enum class CodeRule { Only200, Any };
    // GET with the reply kept in memory up to the status cap. True when a reply arrived with a
    // code the rule allows; a reply that was cut (too long, stalled, stopped) is then left empty.
    bool GetStatusReply(const std::string& address, std::string& reply, std::string& status,
                        CodeRule rule = CodeRule::Only200);
    // False, with failure set and a log line written, for an address that is not http or https.
    bool CheckAddress(const std::string& address);
    // The percentage the service holds after an upload: 100 once it accepted the archive.
    void ReportUploadOutcome(std::int64_t heldBytes, bool offsetKnown, std::int64_t confirmedBytes);
    // One POST of the file from `offset`; the reply goes to replyFile, or to replyText when
    // that is given. Only with progressShown does the owner hear of it.
    int PostFile(const std::string& address, const std::filesystem::path& source, std::int64_t offset,
                 const std::filesystem::path& replyFile, std::string* replyText, bool progressShown);

    TransferOwner* owner_ = nullptr;
    CurlRequest curl_;
};

}  // namespace vell
