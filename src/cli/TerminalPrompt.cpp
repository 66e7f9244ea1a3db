/*
 * Writes each message box to standard error as escaped lines and answers it at once without
 * reading input.
 */
#include "TerminalPrompt.h"

#include <ostream>

#include "JsonText.h"

namespace vell::cli {

namespace {

// Each line escaped on its own, the line breaks between them kept.
std::string EscapedLines(const std::string& text) {
    std::string out;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = text.find('\n', start);
        // When there is no further break, npos as the length takes the rest; for example, "a\nb"
        // yields "a", a line break, then "b".
        out += TerminalText(std::string_view(text).substr(start, end == std::string::npos ? end : end - start));
        if (end == std::string::npos) return out;
        out += '\n';
        start = end + 1;
    }
}

}  // namespace

MsgBoxResult TerminalPrompt::Show(const std::string& text, const std::string& caption, MsgBoxType type) {
    std::lock_guard lock(mutex_);
    err_ << EscapedLines(caption) << ": " << EscapedLines(text) << "\n" << std::flush;
    return type == MSGBOX_TYPE_YESNO ? MSGBOX_YES : MSGBOX_OK;
}

}  // namespace vell::cli
