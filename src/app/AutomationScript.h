#pragma once
// The script of the UI automation driver: one step a line, words split the way a shell splits
// them, parsed and checked in full before anything runs. AutomationPlayer plays the steps.
//
//   wait CLASS | gone CLASS            a visible window of that class exists / no longer does
//   click TARGET                       a left click at the centre of the control
//   type TARGET TEXT                   click, select all, enter TEXT as text input (an empty
//                                      TEXT deletes the selection with Backspace)
//   key CLASS KEY                      press and release KEY ("Return", "Ctrl+A") in that window
//   drop CLASS FILE...                 drop the files on that window
//   choose FILE... | choose cancel     the answer of the next file dialog
//   expect TARGET PROPERTY [VALUE]     text VALUE, visible, hidden, enabled, disabled, selected,
//                                      count N, image FILE
//   shot CLASS FILE                    save what the window shows as a PNG
//   sleep MS | timeout MS              pause; the time limit of later waiting steps
//
// A TARGET is CLASS/SEG[/SEG...], each SEG either NAME[#K] (the K-th visible control of that name
// at any depth, -1 the last) or :N (the N-th child of the previous control, visible or not).
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vell {

struct AutomationSegment {
    bool child = false;  // ":N" rather than "NAME[#K]"
    std::string name;
    int index = 0;       // K (negative: from the end) or N
    std::string text;    // as written
};

struct AutomationTarget {
    std::string windowClass;
    std::vector<AutomationSegment> segments;  // at least one
    std::string text;                         // as written
};

enum class AutomationAction { Wait, Gone, Click, Type, Key, Drop, Choose, Expect, Shot, Sleep, Timeout };

enum class AutomationProperty { Text, Visible, Hidden, Enabled, Disabled, Selected, Count, Image };

struct AutomationStep {
    int line = 0;
    AutomationAction action = AutomationAction::Wait;
    std::vector<std::string> words;  // after expansion, the step's name first
    std::string windowClass;         // wait, gone, key, drop, shot
    AutomationTarget target;         // click, type, expect
    AutomationProperty property = AutomationProperty::Text;
    std::string value;               // type: the text; expect: the text or image file name
    int count = 0;                   // expect ... count N
    std::int32_t keycode = 0;        // an SDL key code
    std::uint16_t modifiers = 0;     // SDL KMOD_* bits
    std::vector<std::string> paths;  // absolute: drop, choose (empty: cancel), shot (one)
    unsigned ms = 0;                 // sleep, timeout

    // The step as messages quote it, e.g. `expect LoginWnd/username text "a@b.cn"`.
    std::string Describe() const;
};

class AutomationScript {
public:
    // The value of a variable, nullopt when it is not set.
    using Environment = std::function<std::optional<std::string>(const std::string& name)>;
    static Environment ProcessEnvironment();

    // Errors read "automation: line N: ..." (or name the file when it cannot be read). Relative
    // paths are taken from `workingFolder`, the current folder when empty.
    static std::optional<AutomationScript> Load(const std::filesystem::path& file, std::string& error);
    static std::optional<AutomationScript> Parse(const std::string& text, std::string& error,
                                                 const Environment& env = ProcessEnvironment(),
                                                 const std::filesystem::path& workingFolder = {});

    // Words of one line. Blanks separate words; '...' is taken as it stands; "..." keeps blanks
    // and takes \" \\ \$ as escapes; outside quotes a backslash keeps the next character; ${VAR}
    // expands outside single quotes, and what it gives never splits; # at the start of a word
    // starts a comment. nullopt (with the reason) for an open quote, a malformed ${ or an unset
    // variable.
    static std::optional<std::vector<std::string>> SplitLine(const std::string& line, const Environment& env,
                                                              std::string& error);
    static std::optional<AutomationTarget> ParseTarget(const std::string& text, std::string& error);
    // An SDL key name with optional modifiers before it: "Return", "Escape", "Ctrl+A",
    // "Shift+Tab", "Ctrl+Alt+Delete".
    static bool ParseKey(const std::string& text, std::int32_t& keycode, std::uint16_t& modifiers,
                         std::string& error);

    const std::vector<AutomationStep>& Steps() const { return steps_; }

private:
    std::vector<AutomationStep> steps_;
};

}  // namespace vell
