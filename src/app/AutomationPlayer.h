#pragma once
// Plays an automation script on the UI thread the way a person uses the program: every step
// acts only through input pushed into the window system (mouse moves and clicks at a control's
// centre, key presses, text input, dropped files); steps read state only to wait and check.
//
// The player ticks on a short timer of its own handle, so it runs inside whatever message loop
// is running, modal ones included: a click that opens a message box ends once the box's loop
// runs, and the next steps act on the box there. An input step ends when no pushed
// event is left and a marker the player posts to itself afterwards has come back, so everything
// the input caused has been dispatched before the next step looks.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "AutomationScript.h"
#include "platform/MessageQueue.h"
#include "toolkit/UIDefs.h"

namespace vell {

class CControlUI;

class AutomationPlayer final : public MessageTarget {
public:
    // ok with an empty message after the last step; otherwise "automation: line N: ...".
    using EndHandler = std::function<void(bool ok, const std::string& message)>;

    // nullptr with the reason ("automation: line N: ...") when the script cannot be read or
    // has a step that is wrong.
    static std::unique_ptr<AutomationPlayer> Load(const std::filesystem::path& script, std::string& error);
    explicit AutomationPlayer(AutomationScript script);
    ~AutomationPlayer() override;
    AutomationPlayer(const AutomationPlayer&) = delete;
    AutomationPlayer& operator=(const AutomationPlayer&) = delete;

    // Starts playing on the calling (UI) thread's message loop. onEnd runs once, on that thread.
    void Start(EndHandler onEnd);
    // The script ended, well or not.
    bool Finished() const { return finished_; }
    bool Succeeded() const { return finished_ && ok_; }
    // The failure message, empty while none.
    const std::string& Message() const { return message_; }
    // To call once the program's message loop has returned: a script still running then failed
    // ("the program ended before the script did"), unless its last step had pushed all its
    // input (a script may end with the click that closes the program).
    void ProgramEnded();

    // Closes the program as its main window's close button does: a click through input on the
    // button `closeButton` of the newest visible window of class `mainClass`. Without such a
    // window or button, or when the program still runs after the time limit, it posts the quit
    // message instead.
    void CloseProgram(const std::string& mainClass = "VellMainFrame", const std::string& closeButton = "closebtn");

    LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    enum class Phase { Idle, Running, Settling, AwaitingMarker, Done };
    // What one attempt at a step came to.
    struct Outcome {
        enum Kind { Done, Retry, Input, Fail } kind;
        std::string why;        // Retry and Fail: what was seen
        bool mismatch = false;  // Retry: a value differed (reported as it is, without the time)
    };

    void Tick();
    void MarkerReturned(WPARAM serial);
    void Advance();  // runs steps until one must wait
    Outcome Perform(const AutomationStep& step);
    Outcome PerformExpect(const AutomationStep& step);
    Outcome PerformShot(const AutomationStep& step);
    void NextStep();
    void End(bool ok, const std::string& why);
    std::string Prefix() const;  // "automation: line N: <step>: "
    long long ElapsedMs() const;

    AutomationScript script_;
    std::size_t next_ = 0;
    int stage_ = 0;  // within a step of several inputs (type: click, then keys and text)
    Phase phase_ = Phase::Idle;
    HWND handle_ = nullptr;
    EndHandler onEnd_;
    unsigned limitMs_ = 10000;
    MessageClock::time_point stepStart_;
    MessageClock::time_point settleStart_;
    std::optional<MessageClock::time_point> sleepUntil_;
    WPARAM markerSerial_ = 0;
    bool busy_ = false;
    bool finished_ = false;
    bool ok_ = false;
    std::string message_;
    HWND inputWindow_ = nullptr;  // the window a step's later input goes to
};

}  // namespace vell
