#pragma once
// Message boxes asked for by code that must not know who shows them: a task thread asks,
// the windowed program shows a box on the UI thread while the task waits, and the command
// line prints the texts instead.
#include <string>

namespace vell {

// Box types: one "确定" button, "确定" and "取消", "是" and "否".
enum MsgBoxType : int { MSGBOX_TYPE_OK = 0, MSGBOX_TYPE_OKCANCEL = 1, MSGBOX_TYPE_YESNO = 2 };
// What a box gives back.
enum MsgBoxResult : int { MSGBOX_OK = 3, MSGBOX_YES = 4, MSGBOX_NO = 5, MSGBOX_CANCEL = 6 };

class MessagePrompt {
public:
    virtual ~MessagePrompt() = default;
    // Any thread may call this; it returns once the box has been answered.
    virtual MsgBoxResult Show(const std::string& text, const std::string& caption, MsgBoxType type) = 0;
};

// Writes "caption: text" to standard error and answers as a person pressing the first button
// would (OK, or Yes for a yes/no box).
class StderrPrompt final : public MessagePrompt {
public:
    MsgBoxResult Show(const std::string& text, const std::string& caption, MsgBoxType type) override;
};

}  // namespace vell
