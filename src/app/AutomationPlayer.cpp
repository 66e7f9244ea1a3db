#include "AutomationPlayer.h"

#include <algorithm>
#include <iterator>
#include <system_error>
#include <vector>

#include "FileDialogAnswers.h"
#include "toolkit/CButtonUI.h"
#include "toolkit/CContainerUI.h"
#include "toolkit/CControlUI.h"
#include "toolkit/CEditUI.h"
#include "toolkit/CListContainerElementUI.h"
#include "toolkit/COptionUI.h"
#include "toolkit/CPaintManagerUI.h"
#include "toolkit/InputInjection.h"
#include "toolkit/UIAttributes.h"
#include "toolkit/WindowApi.h"

namespace vell {

namespace {

constexpr UINT_PTR kTickTimer = 1;
constexpr UINT_PTR kCloseGuardTimer = 2;
constexpr unsigned kTickMs = 15;
// Input that the loops have not taken by then is lost; this limit is a safety net, not a step's
// time limit, so "timeout 0" still lets input be handled.
constexpr long long kSettleLimitMs = 10000;
// Posted to the player's own handle only, so any number will do.
constexpr UINT kMarkerMessage = WM_USER + 1;

std::string Quote(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// Events the player pushed that no loop has translated yet. The window system's own wake-up
// events (registered user events) do not count: a loop that sleeps pushes them all the time.
bool InputPending() { return InputInjection::IsPending(InputInjection::Pending::InputOnly); }

// The newest shown window of the class that is visible with all its parents.
HWND FindWindowOfClass(const std::string& windowClass) {
    std::vector<HWND> windows = ListWindowsByShowOrder();
    for (auto it = windows.rbegin(); it != windows.rend(); ++it)
        if (IsWindowVisible(*it) && GetWindowClassName(*it) == windowClass) return *it;
    return nullptr;
}

// Input reaches a window only while it and the windows it lies in are shown and enabled (a
// modal box disables its owner).
bool AcceptsInput(HWND hwnd) {
    if (!IsWindowVisible(hwnd)) return false;
    HWND top = GetTopLevelWindow(hwnd);
    for (HWND h = hwnd; h; h = h == top ? nullptr : GetParent(h))
        if (!IsWindowEnabled(h)) return false;
    return true;
}

bool FullyVisible(CControlUI* control) {
    for (CControlUI* c = control; c; c = c->GetParent())
        if (!c->IsVisible()) return false;
    return true;
}

bool FullyEnabled(CControlUI* control) {
    for (CControlUI* c = control; c; c = c->GetParent())
        if (!c->IsEnabled()) return false;
    return true;
}

// Controls named `name` in tree order: `from` itself (when asked) and then everything inside it.
void CollectNamed(CControlUI* from, const std::string& name, bool includeSelf, bool visibleOnly,
                  std::vector<CControlUI*>& out) {
    if (visibleOnly && !from->IsVisible()) return;
    if (includeSelf && from->GetName() == name) out.push_back(from);
    if (CContainerUI* container = As<CContainerUI>(from))
        for (int i = 0; i < container->GetCount(); ++i)
            CollectNamed(container->GetItemAt(i), name, true, visibleOnly, out);
}

// The control a target names, or nullptr with the reason. `visibleOnly` false counts hidden
// controls of a name too (to tell a hidden control from a missing one).
CControlUI* Resolve(const AutomationTarget& target, bool visibleOnly, HWND& window, std::string& why) {
    window = FindWindowOfClass(target.windowClass);
    if (!window) {
        why = "no visible window of class " + target.windowClass;
        return nullptr;
    }
    CPaintManagerUI* manager = CPaintManagerUI::FromWindow(window);
    CControlUI* current = manager ? manager->GetRoot() : nullptr;
    if (!current) {
        why = "window " + target.windowClass + " has no controls";
        return nullptr;
    }
    bool atRoot = true;
    std::string path = target.windowClass;
    for (const AutomationSegment& seg : target.segments) {
        if (seg.child) {
            CContainerUI* container = As<CContainerUI>(current);
            if (!container) {
                why = "segment \"" + seg.text + "\" not found: " + path + " holds no controls";
                return nullptr;
            }
            CControlUI* item = container->GetItemAt(seg.index);
            if (!item) {
                why = "segment \"" + seg.text + "\" not found: " + path + " has " +
                      std::to_string(container->GetCount()) + " children";
                return nullptr;
            }
            current = item;
        } else {
            std::vector<CControlUI*> found;
            if (!visibleOnly || FullyVisible(current)) CollectNamed(current, seg.name, atRoot, visibleOnly, found);
            int count = static_cast<int>(found.size());
            int k = seg.index < 0 ? count + seg.index : seg.index;
            if (k < 0 || k >= count) {
                why = "segment \"" + seg.text + "\" not found in " + path + " (" + std::to_string(count) +
                      (visibleOnly ? " visible" : "") + " named " + Quote(seg.name) + ")";
                return nullptr;
            }
            current = found[static_cast<size_t>(k)];
        }
        atRoot = false;
        path += "/" + seg.text;
    }
    return current;
}

// The file an image description names.
std::string ImageFile(const std::string& image) {
    std::optional<TImageDesc> desc = ParseImageDescription(image);
    return desc ? desc->file : image;
}

bool SameImage(const std::string& file, const std::string& wanted) {
    auto normal = [](std::string s) {
        for (char& c : s)
            if (c == '\\') c = '/';
        return s;
    };
    std::string f = normal(file), w = normal(wanted);
    if (f == w) return true;
    size_t slash = f.rfind('/');
    return slash != std::string::npos && f.substr(slash + 1) == w;
}

std::string NormalImage(CControlUI* control) {
    std::string image;
    if (auto* edit = As<CEditUI>(control)) image = edit->GetNormalImage();
    else if (auto* button = As<CButtonUI>(control)) image = button->GetNormalImage();
    if (image.empty()) image = control->GetBkImage();
    return ImageFile(image);
}

// The window is on the screen, so that input can reach it.
bool OnScreen(HWND hwnd) {
    RECT top;
    return GetWindowRect(GetTopLevelWindow(hwnd), &top) && InputInjection::HasSdlWindow(hwnd);
}

// A key press as fingers make it: the modifier keys go down first and come up last.
void PushKeyPress(HWND window, std::int32_t key, std::uint16_t modifiers) {
    InputInjection::KeyPress(window, key, modifiers, InputInjection::Modifiers::AsKeys);
}

// A point of the window that no child window covers, so that a drop there reaches it.
bool DropPoint(HWND hwnd, POINT& client) {
    RECT rc;
    if (!GetWindowRect(hwnd, &rc) || rc.Width() <= 0 || rc.Height() <= 0) return false;
    std::vector<POINT> candidates{{rc.Width() / 2, rc.Height() / 2}};
    for (int y = 1; y < 8; ++y)
        for (int x = 1; x < 8; ++x) candidates.push_back(POINT{rc.Width() * x / 8, rc.Height() * y / 8});
    for (POINT pt : candidates)
        if (DeepestWindowFromPoint(POINT{rc.left + pt.x, rc.top + pt.y}) == hwnd) {
            client = pt;
            return true;
        }
    return false;
}

int InputStages(AutomationAction action) {
    switch (action) {
    case AutomationAction::Type: return 2;
    case AutomationAction::Click:
    case AutomationAction::Key:
    case AutomationAction::Drop: return 1;
    default: return 0;
    }
}

}  // namespace

std::unique_ptr<AutomationPlayer> AutomationPlayer::Load(const std::filesystem::path& script, std::string& error) {
    std::optional<AutomationScript> parsed = AutomationScript::Load(script, error);
    if (!parsed) return nullptr;
    return std::make_unique<AutomationPlayer>(std::move(*parsed));
}

AutomationPlayer::AutomationPlayer(AutomationScript script) : script_(std::move(script)) {
    handle_ = RegisterWindowHandle(this);
}

AutomationPlayer::~AutomationPlayer() {
    KillTimer(handle_, kTickTimer);
    KillTimer(handle_, kCloseGuardTimer);
    UnregisterWindowHandle(handle_);
}

void AutomationPlayer::Start(EndHandler onEnd) {
    if (phase_ != Phase::Idle) return;
    onEnd_ = std::move(onEnd);
    phase_ = Phase::Running;
    stepStart_ = MessageClock::now();
    // The first step runs on the first tick, inside the loop the program starts.
    SetTimer(handle_, kTickTimer, kTickMs);
}

LRESULT AutomationPlayer::OnMessage(UINT message, WPARAM wParam, LPARAM) {
    if (message == WM_TIMER && wParam == kTickTimer) Tick();
    else if (message == WM_TIMER && wParam == kCloseGuardTimer) {
        // The close button did not end the program in time; end it as the window system would.
        KillTimer(handle_, kCloseGuardTimer);
        PostQuitMessage(0);
    } else if (message == kMarkerMessage) {
        MarkerReturned(wParam);
    }
    return 0;
}

long long AutomationPlayer::ElapsedMs() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(MessageClock::now() - stepStart_).count();
}

std::string AutomationPlayer::Prefix() const {
    const auto& steps = script_.Steps();
    if (next_ >= steps.size()) return "automation: ";
    return "automation: line " + std::to_string(steps[next_].line) + ": " + steps[next_].Describe() + ": ";
}

void AutomationPlayer::Tick() {
    if (busy_) return;
    busy_ = true;
    auto settling = std::chrono::duration_cast<std::chrono::milliseconds>(MessageClock::now() - settleStart_).count();
    long long settleLimit = std::max<long long>(limitMs_, kSettleLimitMs);
    switch (phase_) {
    case Phase::Running: Advance(); break;
    case Phase::Settling:
        if (!InputPending()) {
            // Everything posted before the marker is dispatched by the time it comes back.
            phase_ = Phase::AwaitingMarker;
            PostMessage(handle_, kMarkerMessage, ++markerSerial_, 0);
        } else if (settling > settleLimit) {
            End(false, Prefix() + "the input was not taken within " + std::to_string(settleLimit) + " ms");
        }
        break;
    case Phase::AwaitingMarker:
        if (settling > settleLimit)
            End(false, Prefix() + "the input was not handled within " + std::to_string(settleLimit) + " ms");
        break;
    default: break;
    }
    busy_ = false;
}

void AutomationPlayer::MarkerReturned(WPARAM serial) {
    if (phase_ != Phase::AwaitingMarker || serial != markerSerial_ || busy_) return;
    if (InputPending()) {
        phase_ = Phase::Settling;
        return;
    }
    busy_ = true;
    ++stage_;
    phase_ = Phase::Running;
    Advance();
    busy_ = false;
}

void AutomationPlayer::NextStep() {
    ++next_;
    stage_ = 0;
    stepStart_ = MessageClock::now();
    sleepUntil_.reset();
}

void AutomationPlayer::End(bool ok, const std::string& why) {
    phase_ = Phase::Done;
    finished_ = true;
    ok_ = ok;
    message_ = ok ? std::string() : why;
    KillTimer(handle_, kTickTimer);
    if (onEnd_) {
        EndHandler onEnd = std::move(onEnd_);
        onEnd_ = nullptr;
        onEnd(ok, message_);
    }
}

void AutomationPlayer::Advance() {
    const auto& steps = script_.Steps();
    while (phase_ == Phase::Running && next_ < steps.size()) {
        const AutomationStep& step = steps[next_];
        Outcome outcome = Perform(step);
        switch (outcome.kind) {
        case Outcome::Done: NextStep(); break;
        case Outcome::Input:
            phase_ = Phase::Settling;
            settleStart_ = MessageClock::now();
            return;
        case Outcome::Fail: End(false, Prefix() + outcome.why); return;
        case Outcome::Retry: {
            if (step.action == AutomationAction::Sleep || ElapsedMs() < limitMs_) return;
            std::string limit = "timed out after " + std::to_string(limitMs_) + " ms";
            if (step.action == AutomationAction::Wait || step.action == AutomationAction::Gone)
                End(false, Prefix() + limit);
            else if (outcome.mismatch) End(false, Prefix() + outcome.why);
            else End(false, Prefix() + outcome.why + " (" + limit + ")");
            return;
        }
        }
    }
    if (phase_ == Phase::Running && next_ >= steps.size()) End(true, {});
}

AutomationPlayer::Outcome AutomationPlayer::Perform(const AutomationStep& step) {
    using enum AutomationAction;
    if (stage_ > 0 && stage_ >= InputStages(step.action)) return {Outcome::Done, {}};
    switch (step.action) {
    case Wait: return FindWindowOfClass(step.windowClass) ? Outcome{Outcome::Done, {}} : Outcome{Outcome::Retry, {}};
    case Gone: return FindWindowOfClass(step.windowClass) ? Outcome{Outcome::Retry, {}} : Outcome{Outcome::Done, {}};
    case Click:
    case Type: {
        if (stage_ == 1) {
            // The click gave the field the keyboard: select what it holds, then enter the text.
            // Empty text clears the selection away as a person's Backspace does.
            PushKeyPress(inputWindow_, InputInjection::kKeyA, InputInjection::kModLeftCtrl);
            if (step.value.empty()) PushKeyPress(inputWindow_, InputInjection::kKeyBackspace, 0);
            else InputInjection::Text(inputWindow_, step.value);
            return {Outcome::Input, {}};
        }
        HWND window = nullptr;
        std::string why;
        CControlUI* control = Resolve(step.target, true, window, why);
        if (!control) return {Outcome::Retry, why};
        if (!FullyVisible(control)) return {Outcome::Retry, "the control is hidden"};
        if (!FullyEnabled(control)) return {Outcome::Retry, "the control is disabled"};
        if (!AcceptsInput(window)) return {Outcome::Retry, "window " + step.target.windowClass + " takes no input"};
        CPaintManagerUI* manager = CPaintManagerUI::FromWindow(window);
        // A control whose layout is pending has no place yet; the loop lays it out before it sleeps.
        if (manager && manager->IsUpdateNeeded()) return {Outcome::Retry, "the window is not laid out"};
        const RECT& rc = control->GetPos();
        if (rc.IsEmpty()) return {Outcome::Retry, "the control has no size"};
        if (!OnScreen(window)) return {Outcome::Retry, "window " + step.target.windowClass + " is not on the screen"};
        inputWindow_ = window;
        InputInjection::Click(window, POINT{(rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2});
        return {Outcome::Input, {}};
    }
    case Key: {
        HWND window = FindWindowOfClass(step.windowClass);
        if (!window) return {Outcome::Retry, "no visible window of class " + step.windowClass};
        if (!AcceptsInput(window)) return {Outcome::Retry, "window " + step.windowClass + " takes no input"};
        if (!InputInjection::HasSdlWindow(window))
            return {Outcome::Retry, "window " + step.windowClass + " is not on the screen"};
        PushKeyPress(window, step.keycode, step.modifiers);
        return {Outcome::Input, {}};
    }
    case Drop: {
        HWND window = FindWindowOfClass(step.windowClass);
        if (!window) return {Outcome::Retry, "no visible window of class " + step.windowClass};
        if (!AcceptsInput(window)) return {Outcome::Retry, "window " + step.windowClass + " takes no input"};
        POINT client;
        if (!DropPoint(window, client)) return {Outcome::Retry, "child windows cover all of " + step.windowClass};
        if (!OnScreen(window)) return {Outcome::Retry, "window " + step.windowClass + " is not on the screen"};
        // The pointer goes over the window first. On a display the real pointer goes there too:
        // the window system reads where it is when the drop completes.
        InputInjection::Move(window, client);
        InputInjection::WarpPointer(window, client);
        InputInjection::Drop(window, step.paths);
        return {Outcome::Input, {}};
    }
    case Choose: QueueFileDialogAnswer(step.paths); return {Outcome::Done, {}};
    case Expect: return PerformExpect(step);
    case Shot: return PerformShot(step);
    case Sleep:
        if (!sleepUntil_) sleepUntil_ = MessageClock::now() + std::chrono::milliseconds(step.ms);
        return MessageClock::now() >= *sleepUntil_ ? Outcome{Outcome::Done, {}} : Outcome{Outcome::Retry, {}};
    case Timeout: limitMs_ = step.ms; return {Outcome::Done, {}};
    }
    return {Outcome::Fail, "unknown step"};
}

AutomationPlayer::Outcome AutomationPlayer::PerformExpect(const AutomationStep& step) {
    using enum AutomationProperty;
    auto mismatch = [](std::string why) {
        Outcome o{Outcome::Retry, std::move(why)};
        o.mismatch = true;
        return o;
    };
    const Outcome done{Outcome::Done, {}};
    HWND window = nullptr;
    std::string why;
    CControlUI* control = Resolve(step.target, true, window, why);
    if (step.property == Hidden) {
        if (control) return FullyVisible(control) ? mismatch("is visible") : done;
        // Not among the visible ones: hidden if it is there at all, missing otherwise.
        std::string missing;
        CControlUI* any = Resolve(step.target, false, window, missing);
        if (any && !FullyVisible(any)) return done;
        return any ? mismatch("is visible") : Outcome{Outcome::Retry, why};
    }
    if (!control) return {Outcome::Retry, why};
    switch (step.property) {
    case Text: {
        std::string text = control->GetText();
        return text == step.value ? done : mismatch("found " + Quote(text));
    }
    case Visible: return FullyVisible(control) ? done : mismatch("is hidden");
    case Enabled: return FullyEnabled(control) ? done : mismatch("is disabled");
    case Disabled: return FullyEnabled(control) ? mismatch("is enabled") : done;
    case Selected: {
        std::optional<bool> selected;
        if (auto* option = As<COptionUI>(control)) selected = option->IsSelected();
        else if (auto* row = As<CListContainerElementUI>(control)) selected = row->IsSelected();
        if (!selected) return {Outcome::Fail, "is neither an option nor a list row (" + control->GetClass() + ")"};
        return *selected ? done : mismatch("is not selected");
    }
    case Count: {
        CContainerUI* container = As<CContainerUI>(control);
        if (!container) return {Outcome::Fail, "is not a list or container (" + control->GetClass() + ")"};
        int count = container->GetCount();
        return count == step.count ? done : mismatch("found " + std::to_string(count));
    }
    case Image: {
        std::string file = NormalImage(control);
        return SameImage(file, step.value) ? done : mismatch("found " + Quote(file));
    }
    case Hidden: break;
    }
    return done;
}

AutomationPlayer::Outcome AutomationPlayer::PerformShot(const AutomationStep& step) {
    HWND window = FindWindowOfClass(step.windowClass);
    if (!window) return {Outcome::Retry, "no visible window of class " + step.windowClass};
    std::filesystem::path path(step.paths.at(0));
    std::error_code ec;
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return {Outcome::Fail, "cannot make the folder " + path.parent_path().string() + ": " + ec.message()};
    if (!SaveWindowImage(window, path.string())) return {Outcome::Fail, "cannot write " + path.string()};
    return {Outcome::Done, {}};
}

void AutomationPlayer::ProgramEnded() {
    KillTimer(handle_, kTickTimer);
    KillTimer(handle_, kCloseGuardTimer);
    if (finished_) return;
    onEnd_ = nullptr;  // the caller is told by the return of this call
    const auto& steps = script_.Steps();
    // A step whose input was all pushed has done its part, even if the program ended on it.
    if (next_ < steps.size() && (phase_ == Phase::Settling || phase_ == Phase::AwaitingMarker) &&
        stage_ + 1 >= InputStages(steps[next_].action))
        NextStep();
    if (next_ >= steps.size()) End(true, {});
    else End(false, Prefix() + "the program ended before the script did");
}

void AutomationPlayer::CloseProgram(const std::string& mainClass, const std::string& closeButton) {
    HWND window = FindWindowOfClass(mainClass);
    CControlUI* button = nullptr;
    if (window && AcceptsInput(window)) {
        AutomationTarget target;
        target.windowClass = mainClass;
        target.segments.push_back(AutomationSegment{false, closeButton, 0, closeButton});
        std::string why;
        button = Resolve(target, true, window, why);
    }
    if (button && FullyEnabled(button) && !button->GetPos().IsEmpty()) {
        const RECT& rc = button->GetPos();
        if (OnScreen(window)) {
            InputInjection::Click(window, POINT{(rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2});
            SetTimer(handle_, kCloseGuardTimer, std::max(limitMs_, 1u));
            return;
        }
    }
    PostQuitMessage(0);
}

}  // namespace vell
