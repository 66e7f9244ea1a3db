#include "MessagePrompt.h"

#include <cstdio>
#include <mutex>

namespace vell {

MsgBoxResult StderrPrompt::Show(const std::string& text, const std::string& caption, MsgBoxType type) {
    static std::mutex m;  // lines from several tasks must not interleave
    std::lock_guard lock(m);
    std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
    return type == MSGBOX_TYPE_YESNO ? MSGBOX_YES : MSGBOX_OK;
}

}  // namespace vell
