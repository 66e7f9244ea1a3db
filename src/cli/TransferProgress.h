#pragma once
// Progress of an upload or a download on standard error. On a terminal it is one bar redrawn
// in place (percent, bytes, rate) that ends with a line break; anywhere else (a pipe, a file)
// it is whole lines at every tenth of the way, so that nothing else runs into it.
#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <string>

namespace vell::cli {

class TransferProgress {
public:
    TransferProgress(std::ostream& out, bool terminal, std::string label);
    ~TransferProgress();
    TransferProgress(const TransferProgress&) = delete;
    TransferProgress& operator=(const TransferProgress&) = delete;

    // percent is clamped to 0..100; total 0 when it is not known.
    void Update(long percent, std::uint64_t done, std::uint64_t total);
    // Ends the bar's line; nothing more is drawn afterwards. Also done by the destructor.
    void Finish();

    // "12.3 MiB" and the like.
    static std::string Bytes(std::uint64_t bytes);

private:
    std::string Describe(long percent, std::uint64_t done, std::uint64_t total) const;

    std::ostream& out_;
    bool terminal_;
    std::string label_;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point lastDraw_{};
    bool started_ = false;
    std::uint64_t firstDone_ = 0;
    long lastPercent_ = -1;
    long lastTenth_ = -1;
    std::size_t lastWidth_ = 0;
    bool drawn_ = false;
    bool finished_ = false;
};

}  // namespace vell::cli
