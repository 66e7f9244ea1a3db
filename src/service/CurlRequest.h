#pragma once
// One libcurl easy handle, with its share of libcurl's process-wide set-up, and the steps every
// request to the service takes on it: the limits of TransferGuard, the time limit and verbose
// output of its options, a capped reply, and the chunked POST of a body. What a request does
// beyond that (progress, the announced length of a download, what counts as a refusal) stays
// with the request; it sets its own options on Handle() between Begin and Perform or Post.
#include <cstddef>
#include <string>

#include "TransferGuard.h"

namespace vell {

// What the transfers take from the settings. A task copies them when it is created, on the
// thread that creates it, so that a change to the settings meanwhile reaches only later tasks.
struct TransportOptions {
    // The connection limit, the stall limit and, for requests that ask for one, the limit of
    // the whole request; 0 for none.
    long timeoutSeconds = 30;
    // libcurl's own texts and the header lines go to the diagnostic log, secrets masked.
    bool verbose = false;

    static TransportOptions FromSettings();
};

class CurlRequest {
public:
    // Whether a request may take longer than the time limit as a whole, as long as it moves.
    enum class Limit { WholeRequest, StallOnly };
    // libcurl's read callback for a request body.
    using ReadFunction = std::size_t (*)(char* buffer, std::size_t size, std::size_t count, void* source);

    explicit CurlRequest(TransportOptions options);
    ~CurlRequest();
    CurlRequest(const CurlRequest&) = delete;
    CurlRequest& operator=(const CurlRequest&) = delete;

    bool Valid() const { return handle_ != nullptr; }
    // The CURL* for the options of one request.
    void* Handle() const { return handle_; }
    const TransportOptions& options() const { return options_; }

    // Resets the handle for the next request to `address`: the limits every transfer keeps
    // (TransferGuard::Apply with the time limit), verbose output as the options say, and with
    // Limit::WholeRequest also the time limit for the whole request.
    void Begin(const std::string& address, Limit limit);
    // Where the reply goes, up to the sink's cap; a longer reply aborts the request.
    void ReplyTo(TransferGuard::MemorySink& sink);
    void ReplyTo(TransferGuard::FileSink& sink);
    // Performs the request as set up; libcurl's result code.
    int Perform();
    // A POST of the body `read` gives from `source`, sent chunked (its length need not be known),
    // then performed.
    int Post(ReadFunction read, void* source);
    // The same for a body in memory.
    int Post(const std::string& body);

    // The last reply's HTTP code; 0 when nothing was answered.
    long ResponseCode() const;
    // 2xx: an error page is not what was asked for.
    bool HttpSuccess() const;
    // Why the request failed, in words: the reply cap, a stop request, libcurl's reason or the
    // HTTP code.
    std::string FailureText(int code, bool overCap) const;

private:
    TransportOptions options_;
    void* handle_ = nullptr;
    bool globalHeld_ = false;
};

}  // namespace vell
