/*
 * Applies the shared transfer limits to libcurl easy handles. Scheme checks go through libcurl's
 * own URL parser. Apply fixes the protocols, time limits and stop callback on a handle. The write
 * callbacks fill a string or a file up to a cap. A sink is passed as the callback's user pointer
 * and keeps its overflowed flag, so the caller can tell after the transfer why it was cut short.
 */
#include "TransferGuard.h"

#include <curl/curl.h>

#include <cctype>
#include <type_traits>

#include "platform/StopRequest.h"

namespace vell {

// The stop check is handed to libcurl as its progress callback.
static_assert(std::is_same_v<curl_off_t, std::int64_t>);

std::string TransferGuard::SchemeOf(std::string_view address) {
    std::string scheme;
    CURLU* url = curl_url();
    if (!url) return scheme;
    std::string text(address);
    // libcurl's own parser, so the answer is what the transfer would really do.
    if (curl_url_set(url, CURLUPART_URL, text.c_str(), CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
        char* part = nullptr;
        if (curl_url_get(url, CURLUPART_SCHEME, &part, 0) == CURLUE_OK && part) {
            scheme = part;
            curl_free(part);
        }
    }
    curl_url_cleanup(url);
    // Lowered so that the comparison in IsAllowedAddress does not depend on how the scheme was
    // written.
    for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return scheme;
}

bool TransferGuard::IsAllowedAddress(std::string_view address) {
    std::string scheme = SchemeOf(address);
    // An address that does not parse gives an empty scheme and is refused.
    return scheme == "http" || scheme == "https";
}

void TransferGuard::Apply(void* handle, long timeoutSeconds) {
    CURL* h = static_cast<CURL*>(handle);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // No signals, so libcurl's time limits do not rely on signal handlers in a threaded program.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // A limit of zero or less leaves the handle's connect and stall limits as libcurl's defaults.
    if (timeoutSeconds > 0) {
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, timeoutSeconds);
        // Less than one byte a second for the whole time limit counts as stalled.
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, timeoutSeconds);
    }
    // libcurl calls the progress callback only while progress reporting is on.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, StopCheck);
    // StopCheck ignores its user pointer.
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, nullptr);
}

std::size_t TransferGuard::WriteToMemory(char* data, std::size_t size, std::size_t count, void* user) {
    auto* sink = static_cast<MemorySink*>(user);
    std::size_t n = size * count;
    // Checked before appending, so the text never exceeds the cap: with 1 MiB, a chunk that would
    // bring it to 1 MiB plus one byte stops the transfer and leaves the text as it was.
    if (sink->text->size() + n > sink->cap) {
        sink->overflowed = true;
        return 0;  // anything but n aborts the transfer
    }
    sink->text->append(data, n);
    return n;
}

std::size_t TransferGuard::WriteToFile(char* data, std::size_t size, std::size_t count, void* user) {
    auto* sink = static_cast<FileSink*>(user);
    std::size_t n = size * count;
    if (sink->written + n > sink->cap) {
        sink->overflowed = true;
        return 0;
    }
    // A short write returns fewer bytes than were given, which libcurl also takes as an error.
    std::size_t put = std::fwrite(data, 1, n, sink->file);
    sink->written += put;
    return put;
}

// A nonzero return makes libcurl abort the transfer.
int TransferGuard::StopCheck(void*, std::int64_t, std::int64_t, std::int64_t, std::int64_t) {
    return StopRequested() ? 1 : 0;
}

}  // namespace vell
