#pragma once
// The command line's message boxes: "caption: text" on standard error, answered as a person
// pressing the first button would (OK, or Yes for a yes/no box). The texts name books and
// carry their titles, so control characters are escaped; the box's own line breaks stay.
#include <iosfwd>
#include <mutex>

#include "app/MessagePrompt.h"

namespace vell::cli {

class TerminalPrompt final : public MessagePrompt {
public:
    explicit TerminalPrompt(std::ostream& err) : err_(err) {}
    MsgBoxResult Show(const std::string& text, const std::string& caption, MsgBoxType type) override;

private:
    std::ostream& err_;
    std::mutex mutex_;  // lines from several tasks must not interleave
};

}  // namespace vell::cli
