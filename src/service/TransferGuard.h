#pragma once
// The limits every transfer with the service keeps, whatever the service or an address from
// it says: only http and https (redirects included), no transfer that stalls for longer than
// the HTTP time limit, replies held in memory or on disk only up to a cap, and an abort when
// the user asks the program to stop.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace vell {

class TransferGuard {
public:
    // Status replies (sign-in, registration, deletion, version, upload replies).
    static constexpr std::size_t kStatusReplyBytes = std::size_t{1} << 20;
    // The encrypted merchant reply carries two RSA keys; still far below this.
    static constexpr std::size_t kMerchantReplyBytes = std::size_t{4} << 20;
    // The published-app list file and the pictures of listed apps.
    static constexpr std::uint64_t kSmallFileBytes = std::uint64_t{16} << 20;

    // True for an address libcurl would fetch over http or https. An address without a
    // scheme counts as what libcurl would guess for it.
    static bool IsAllowedAddress(std::string_view address);
    // The scheme libcurl would use for the address ("file", "gopher", ...), lower case;
    // empty when the address does not parse.
    static std::string SchemeOf(std::string_view address);

    // Sets on a freshly reset easy handle what every transfer shares: the allowed schemes for
    // the request and for redirects, no signals, a connection time limit and a low-speed limit
    // of timeoutSeconds, and a progress callback that aborts on a stop request. Transfers
    // with progress of their own replace the callback with one that also checks the stop.
    static void Apply(void* curlHandle, long timeoutSeconds);

    // A reply kept in memory up to a cap; a longer reply aborts the transfer.
    struct MemorySink {
        std::string* text = nullptr;
        std::size_t cap = kStatusReplyBytes;
        bool overflowed = false;
    };
    static std::size_t WriteToMemory(char* data, std::size_t size, std::size_t count, void* sink);

    // A body written to an open file up to a cap; a longer body aborts the transfer.
    struct FileSink {
        std::FILE* file = nullptr;
        std::uint64_t cap = kSmallFileBytes;
        std::uint64_t written = 0;
        bool overflowed = false;
    };
    static std::size_t WriteToFile(char* data, std::size_t size, std::size_t count, void* sink);

    // A progress callback (libcurl's xferinfo form) that only checks the stop request.
    static int StopCheck(void* user, std::int64_t, std::int64_t, std::int64_t, std::int64_t);
};

}  // namespace vell
