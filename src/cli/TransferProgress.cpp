/*
 * Draws transfer progress either as a bar rewritten after a carriage return or as plain lines. The
 * rate counts only the bytes moved since the first update. Update throttles the output, Describe
 * builds the text, and Finish closes the bar's line once.
 */
#include "TransferProgress.h"

#include <algorithm>
#include <cstdio>
#include <ostream>

namespace vell::cli {

namespace {
constexpr int kBarWidth = 24;
// A terminal bar is redrawn at most this often unless the percentage changes.
constexpr auto kRedrawInterval = std::chrono::milliseconds(250);
}  // namespace

TransferProgress::TransferProgress(std::ostream& out, bool terminal, std::string label)
    : out_(out), terminal_(terminal), label_(std::move(label)) {}

TransferProgress::~TransferProgress() { Finish(); }

std::string TransferProgress::Bytes(std::uint64_t bytes) {
    static const char* const units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    double value = static_cast<double>(bytes);
    std::size_t unit = 0;
    // Divides by 1024 until the value is under 1024 or reaches TiB; 1536 bytes gives "1.5 KiB",
    // while anything under 1024 prints as a whole byte count.
    while (value >= 1024.0 && unit + 1 < std::size(units)) {
        value /= 1024.0;
        ++unit;
    }
    char buf[32];
    if (unit == 0) std::snprintf(buf, sizeof buf, "%llu B", static_cast<unsigned long long>(bytes));
    else std::snprintf(buf, sizeof buf, "%.1f %s", value, units[unit]);
    return buf;
}

std::string TransferProgress::Describe(long percent, std::uint64_t done, std::uint64_t total) const {
    std::string text = std::to_string(percent) + "%  " + Bytes(done);
    if (total > 0) text += " of " + Bytes(total);
    // The rate shows only after 50 ms, and only while done has not fallen below the first value,
    // which keeps the unsigned difference from wrapping.
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    if (seconds > 0.05 && done >= firstDone_)
        text += "  " + Bytes(static_cast<std::uint64_t>(static_cast<double>(done - firstDone_) / seconds)) + "/s";
    return text;
}

void TransferProgress::Update(long percent, std::uint64_t done, std::uint64_t total) {
    if (finished_) return;
    percent = std::clamp(percent, 0L, 100L);
    if (!started_) {
        // What a resumed transfer already had does not count towards its rate.
        started_ = true;
        firstDone_ = done;
        start_ = std::chrono::steady_clock::now();
    }
    auto now = std::chrono::steady_clock::now();
    if (terminal_) {
        // The same percentage within 250 ms skips the redraw; a changed percentage always redraws.
        if (percent == lastPercent_ && now - lastDraw_ < kRedrawInterval) return;
        // For example, 50 percent gives 50 * 24 / 100 = 12 filled cells and 12 dashes.
        int filled = static_cast<int>(percent * kBarWidth / 100);
        std::string line = label_ + " [" + std::string(static_cast<std::size_t>(filled), '#') +
                           std::string(static_cast<std::size_t>(kBarWidth - filled), '-') + "] " +
                           Describe(percent, done, total);
        std::size_t width = line.size();
        // Blanks over the rest of a longer line drawn before.
        if (width < lastWidth_) line.append(lastWidth_ - width, ' ');
        out_ << '\r' << line << std::flush;
        lastWidth_ = width;
        drawn_ = true;
    } else {
        // A line goes out only when the tenth changes, so a rising percentage from 0 to 100 prints
        // at most eleven lines.
        long tenth = percent / 10;
        if (tenth == lastTenth_) return;
        lastTenth_ = tenth;
        out_ << label_ << ": " << Describe(percent, done, total) << "\n" << std::flush;
    }
    lastPercent_ = percent;
    lastDraw_ = now;
}

void TransferProgress::Finish() {
    if (finished_) return;
    finished_ = true;
    // The line break is written only after a bar was drawn, so a transfer with no updates leaves
    // no empty line.
    if (terminal_ && drawn_) out_ << "\n" << std::flush;
}

}  // namespace vell::cli
