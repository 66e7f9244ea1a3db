// CPaintManagerUI. After the private state (Impl) come these sections, in this order, each
// starting at a "// ---" line:
//   Shared     what all windows share: the program and resource folders, the message loop
//   Window     binding to a window, installing the control tree, forgetting deleted controls
//   Lookup     finding controls by name and by point
//   Skin       the window's sizes, caption and corners, fonts, default colours and attributes
//   Focus      the focused, hot and pushed controls
//   Timers     timers owned by controls
//   Notifiers  notifiers and message filters
//   Messages   MessageHandler, which turns window messages into control events
//   Drawing    invalid areas, layout before drawing, Paint
#include "CPaintManagerUI.h"

#include "CButtonUI.h"
#include "CControlUI.h"
#include "CEditUI.h"
#include "UIRender.h"
#include "WindowApi.h"
#include "WindowSystem.h"

#include "platform/MessageQueue.h"
#include "platform/Utf8.h"

#include <unistd.h>
#include <algorithm>
#include <cstdio>
#include <filesystem>

namespace vell {

namespace {

// Private message: the tree is attached; lay it out and send "windowinit" once the window's
// creation has finished (so that its notifiers are registered).
constexpr UINT WM_UI_WINDOWINIT = WM_USER - 2;
// Timers of controls use window timer ids from here on, apart from the windows' own.
constexpr UINT_PTR kControlTimerBase = 0xF0000000u;

// State shared by every manager in the process, reached only through Globals().
struct Shared {
    HINSTANCE instance = nullptr;
    std::string resourcePath;
    // Maps each window handle to its manager; Init fills it and FromWindow reads it.
    std::map<HWND, CPaintManagerUI*> managers;
};

Shared& Globals() {
    // A function-local static, built on first use.
    static Shared shared;
    return shared;
}

// Normalises a folder: backslashes become slashes and a trailing slash is added, so "res\\skin"
// becomes "res/skin/". An empty path stays empty.
std::string WithSlash(std::string path) {
    std::replace(path.begin(), path.end(), '\\', '/');
    if (!path.empty() && path.back() != '/') path += '/';
    return path;
}

}  // namespace

struct CPaintManagerUI::Impl {
    HWND hwnd = nullptr;
    std::string resourceFolder;  // empty: the shared default
    CControlUI* root = nullptr;
    // Set once "windowinit" has gone out for the current root; AttachDialog resets it.
    bool windowInitSent = false;
    // Set by NeedUpdate; the next Paint or window-init message lays the root out over the client
    // area.
    bool updateNeeded = false;
    // Union of all areas invalidated since the last paint; empty means nothing waits to be
    // redrawn.
    RECT invalid;
    SIZE initSize;
    RECT sizeBox;
    RECT caption;
    SIZE roundCorner;
    SIZE minInfo;
    SIZE maxInfo;
    std::map<int, TFontInfo> fonts;
    TFontInfo defaultFont{"WenQuanYi Micro Hei", 13};
    DWORD defaultFontColor = 0xFF1F2329;
    DWORD defaultDisabledColor = 0xFFA0A4AB;
    std::map<std::string, std::string> defaultAttributes;
    CControlUI* focus = nullptr;
    CControlUI* hot = nullptr;
    CControlUI* pushed = nullptr;
    // Last mouse position in client coordinates, or (-1, -1) while the mouse is outside the
    // window.
    POINT mouse{-1, -1};
    struct Timer {
        CControlUI* control;
        // The control's own timer id as passed to SetTimer, given back as the timer event's
        // wParam.
        UINT id;
        // Unique id of the window timer, which WM_TIMER is matched against.
        UINT_PTR windowId;
    };
    std::vector<Timer> timers;
    UINT_PTR nextTimerId = kControlTimerBase;
    std::vector<INotifyUI*> notifiers;
    std::vector<IMessageFilterUI*> preFilters;
    std::vector<IMessageFilterUI*> filters;

    // Builds one event stamped with the message clock in milliseconds, cut to 32 bits, and hands
    // it to the control; a null control is ignored.
    void SendEvent(CControlUI* control, int type, POINT pt, WPARAM wParam = 0, LPARAM lParam = 0,
                   const std::string& text = std::string(), WORD keys = 0) {
        if (!control) return;
        TEventUI event;
        event.Type = type;
        event.pSender = control;
        event.dwTimestamp = static_cast<std::uint32_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(MessageClock::now().time_since_epoch()).count());
        event.ptMouse = pt;
        event.wParam = wParam;
        event.lParam = lParam;
        event.sText = text;
        event.wKeyState = keys;
        control->Event(event);
    }
};

CPaintManagerUI::CPaintManagerUI() : d(std::make_unique<Impl>()) {}

CPaintManagerUI::~CPaintManagerUI() {
    // Timers are killed while the window handle is still known.
    RemoveAllTimers();
    auto& g = Globals();
    if (d->hwnd) {
        auto it = g.managers.find(d->hwnd);
        // The map entry is dropped only if it still points here, so a newer manager bound to the
        // same window keeps its entry.
        if (it != g.managers.end() && it->second == this) g.managers.erase(it);
    }
    CControlUI* root = d->root;
    // The pointers are cleared before the delete so nothing here refers to the tree while it is
    // torn down.
    d->root = nullptr;
    d->focus = d->hot = d->pushed = nullptr;
    delete root;
}

// --- Shared: folders and the message loop

void CPaintManagerUI::SetInstance(HINSTANCE instance) { Globals().instance = instance; }
HINSTANCE CPaintManagerUI::GetInstance() { return Globals().instance; }

std::string CPaintManagerUI::GetInstancePath() {
    std::error_code ec;
    // The executable's folder comes from /proc/self/exe; if the link cannot be read, the current
    // folder "./" is used.
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return "./";
    return WithSlash(exe.parent_path().string());
}

void CPaintManagerUI::SetResourcePath(const std::string& path) { Globals().resourcePath = WithSlash(path); }

std::string CPaintManagerUI::GetResourcePath() {
    auto& g = Globals();
    // With no resource path set, resources are looked up next to the executable.
    return g.resourcePath.empty() ? GetInstancePath() : g.resourcePath;
}

void CPaintManagerUI::MessageLoop() {
    WindowSystem::RunLoop(nullptr);
    MessageQueue::ForThisThread()->ClearQuit();
}

void CPaintManagerUI::ProcessPendingMessages() { WindowSystem::ProcessPending(); }

void CPaintManagerUI::Term() {
    WindowSystem::Shutdown();
    UIRender::FreeResources();
}

CPaintManagerUI* CPaintManagerUI::FromWindow(HWND hwnd) {
    auto& g = Globals();
    auto it = g.managers.find(hwnd);
    return it == g.managers.end() ? nullptr : it->second;
}

// --- Window: the window and its control tree

void CPaintManagerUI::Init(HWND hwnd) {
    auto& g = Globals();
    // Rebinding drops the old window's entry; binding to null leaves the manager unregistered.
    if (d->hwnd) g.managers.erase(d->hwnd);
    d->hwnd = hwnd;
    if (hwnd) g.managers[hwnd] = this;
}

HWND CPaintManagerUI::GetPaintWindow() const { return d->hwnd; }

void CPaintManagerUI::SetResourceFolder(const std::string& path) { d->resourceFolder = WithSlash(path); }

std::string CPaintManagerUI::GetResourceFolder() const {
    // A window without its own folder uses the shared resource path.
    return d->resourceFolder.empty() ? GetResourcePath() : d->resourceFolder;
}

bool CPaintManagerUI::AttachDialog(CControlUI* root) {
    if (!root) return false;
    // A tree attached again replaces the old one.
    if (d->root && d->root != root) {
        CControlUI* old = d->root;
        d->root = nullptr;
        d->focus = d->hot = d->pushed = nullptr;
        delete old;
    }
    d->root = root;
    // Reset so the posted message below sends "windowinit" for this tree; without a window nothing
    // is posted from here.
    d->windowInitSent = false;
    InitControls(root, nullptr);
    NeedUpdate();
    Invalidate();
    // Posted rather than handled now, so layout and "windowinit" happen after the window's
    // creation and its notifiers are in place.
    if (d->hwnd) PostMessage(d->hwnd, WM_UI_WINDOWINIT, 0, 0);
    return true;
}

CControlUI* CPaintManagerUI::GetRoot() const { return d->root; }

bool CPaintManagerUI::InitControls(CControlUI* control, CControlUI* parent) {
    if (!control) return false;
    // Without an explicit parent the control keeps what GetParent already returns, which is how
    // AttachDialog's root is set up.
    control->SetManager(this, parent ? parent : control->GetParent(), true);
    return true;
}

void CPaintManagerUI::ReapObjects(CControlUI* control) {
    if (!control) return;
    // The control and everything below it are going away.
    auto inside = [control](CControlUI* c) {
        // Walks up the parent chain, so the removed control itself and any control below it count
        // as inside.
        for (; c; c = c->GetParent())
            if (c == control) return true;
        return false;
    };
    if (inside(d->focus)) d->focus = nullptr;
    if (inside(d->hot)) d->hot = nullptr;
    if (inside(d->pushed)) d->pushed = nullptr;
    // Timers of every control in the removed subtree are killed so WM_TIMER never reaches a
    // deleted control.
    for (auto it = d->timers.begin(); it != d->timers.end();) {
        if (inside(it->control)) {
            if (d->hwnd) vell::KillTimer(d->hwnd, it->windowId);
            it = d->timers.erase(it);
        } else {
            ++it;
        }
    }
    if (control == d->root) d->root = nullptr;
}

// --- Lookup: controls by name and by point

CControlUI* CPaintManagerUI::FindControl(const std::string& name) const {
    // Returns nullptr before a tree is attached.
    return d->root ? FindSubControlByName(d->root, name) : nullptr;
}

// Debug builds print to stderr why a typed lookup by name failed, either no such control or one of
// another class; release builds print nothing.
void CPaintManagerUI::ReportLookupMiss(const std::string& name, const char* kind, CControlUI* found) const {
#ifndef NDEBUG
    if (found)
        std::fprintf(stderr, "toolkit: control \"%s\" is a %s, not a %s\n", name.c_str(), found->GetClass().c_str(),
                     kind);
    else std::fprintf(stderr, "toolkit: no control \"%s\" (a %s was wanted)\n", name.c_str(), kind);
#else
    (void)name, (void)kind, (void)found;
#endif
}

CControlUI* CPaintManagerUI::FindControl(POINT pt) const {
    return d->root ? FindSubControlByPoint(d->root, pt) : nullptr;
}

CControlUI* CPaintManagerUI::FindSubControlByName(CControlUI* parent, const std::string& name) const {
    // An empty name returns nullptr, so unnamed controls are never matched.
    if (!parent || name.empty()) return nullptr;
    return parent->FindControl([&](CControlUI* c, void*) -> CControlUI* { return c->GetName() == name ? c : nullptr; },
                               nullptr, UIFIND_ALL);
}

CControlUI* CPaintManagerUI::FindSubControlByPoint(CControlUI* parent, POINT pt) const {
    if (!parent) return nullptr;
    // The callback accepts the first control offered, and the flags restrict the walk to visible
    // controls under pt, topmost first, so the topmost hit wins.
    return parent->FindControl([](CControlUI* c, void*) -> CControlUI* { return c; }, &pt,
                               UIFIND_VISIBLE | UIFIND_HITTEST | UIFIND_TOP_FIRST);
}

// --- Skin: sizes, fonts, default colours and attributes

SIZE CPaintManagerUI::GetInitSize() const { return d->initSize; }
void CPaintManagerUI::SetInitSize(int cx, int cy) { d->initSize = SIZE{cx, cy}; }
RECT& CPaintManagerUI::GetSizeBox() { return d->sizeBox; }
void CPaintManagerUI::SetSizeBox(const RECT& rc) { d->sizeBox = rc; }
RECT& CPaintManagerUI::GetCaptionRect() { return d->caption; }
void CPaintManagerUI::SetCaptionRect(const RECT& rc) { d->caption = rc; }
SIZE CPaintManagerUI::GetRoundCorner() const { return d->roundCorner; }
// Negative corner sizes are clamped to 0.
void CPaintManagerUI::SetRoundCorner(int cx, int cy) { d->roundCorner = SIZE{std::max(0, cx), std::max(0, cy)}; }
SIZE CPaintManagerUI::GetMinInfo() const { return d->minInfo; }
void CPaintManagerUI::SetMinInfo(int cx, int cy) { d->minInfo = SIZE{cx, cy}; }
SIZE CPaintManagerUI::GetMaxInfo() const { return d->maxInfo; }
void CPaintManagerUI::SetMaxInfo(int cx, int cy) { d->maxInfo = SIZE{cx, cy}; }

SIZE CPaintManagerUI::GetClientSize() const {
    RECT rc;
    // Before a window exists, or if its client rectangle cannot be read, the initial size is
    // returned instead.
    if (d->hwnd && GetClientRect(d->hwnd, &rc)) return SIZE{rc.Width(), rc.Height()};
    return d->initSize;
}

void CPaintManagerUI::AddFont(int id, const TFontInfo& font, bool isDefault) {
    d->fonts[id] = font;
    // Marking a font as default also replaces the one returned for unknown ids.
    if (isDefault) d->defaultFont = font;
    Invalidate();
}

const TFontInfo& CPaintManagerUI::GetFontInfo(int id) const {
    auto it = d->fonts.find(id);
    // An id never added falls back to the default font.
    return it == d->fonts.end() ? d->defaultFont : it->second;
}

void CPaintManagerUI::SetDefaultFont(const TFontInfo& font) { d->defaultFont = font; }
DWORD CPaintManagerUI::GetDefaultFontColor() const { return d->defaultFontColor; }
void CPaintManagerUI::SetDefaultFontColor(DWORD color) { d->defaultFontColor = color; }
DWORD CPaintManagerUI::GetDefaultDisabledColor() const { return d->defaultDisabledColor; }
void CPaintManagerUI::SetDefaultDisabledColor(DWORD color) { d->defaultDisabledColor = color; }

void CPaintManagerUI::AddDefaultAttributeList(const std::string& controlClass, const std::string& list) {
    d->defaultAttributes[controlClass] = list;
}

std::string CPaintManagerUI::GetDefaultAttributeList(const std::string& controlClass) const {
    auto it = d->defaultAttributes.find(controlClass);
    // Classes without a list get an empty string.
    return it == d->defaultAttributes.end() ? std::string() : it->second;
}

// --- Focus: focused, hot and pushed controls

// A focused control that was disabled since keeps the focus only until the next message; it is
// no longer told as the focus.
CControlUI* CPaintManagerUI::GetFocus() const { return CanTakeFocus(d->focus) ? d->focus : nullptr; }

bool CPaintManagerUI::CanTakeFocus(CControlUI* control) const {
    // The control must belong to this manager and be visible, and it and every ancestor must be
    // enabled.
    if (!control || control->GetManager() != this || !control->IsVisible()) return false;
    // A control inside a disabled layout is as unusable as a disabled one.
    for (CControlUI* c = control; c; c = c->GetParent())
        if (!c->IsEnabled()) return false;
    return true;
}

void CPaintManagerUI::SetFocus(CControlUI* control) {
    // Setting the current focus again sends nothing; a control that cannot take focus is refused
    // and the old focus stays.
    if (control == d->focus) return;
    if (control && !CanTakeFocus(control)) return;
    if (CControlUI* old = d->focus) {
        // Cleared before UIEVENT_KILLFOCUS so the handler already sees no focus.
        d->focus = nullptr;
        d->SendEvent(old, UIEVENT_KILLFOCUS, d->mouse);
        // The handler may have deleted it; ReapObjects would have cleared nothing we still use.
        if (old->GetManager() == this) SendNotify(old, "killfocus");
    }
    // If a kill-focus handler has already moved the focus elsewhere, that choice stands and
    // control is not focused.
    if (control && d->focus == nullptr) {
        d->focus = control;
        d->SendEvent(control, UIEVENT_SETFOCUS, d->mouse);
        // "setfocus" is sent only if the control's own handler did not move the focus away.
        if (d->focus == control) SendNotify(control, "setfocus");
    }
}

CControlUI* CPaintManagerUI::GetHot() const { return d->hot; }
CControlUI* CPaintManagerUI::GetPushed() const { return d->pushed; }

// --- Timers of controls

bool CPaintManagerUI::SetTimer(CControlUI* control, UINT id, UINT elapseMs) {
    if (!control || !d->hwnd) return false;
    // A control setting the same id again restarts its existing window timer with the new interval
    // instead of adding a second one.
    for (auto& t : d->timers)
        if (t.control == control && t.id == id) return vell::SetTimer(d->hwnd, t.windowId, elapseMs) != 0;
    // Window ids only grow, so an id is never reused, even after its timer is killed or fails to
    // start.
    UINT_PTR windowId = d->nextTimerId++;
    if (!vell::SetTimer(d->hwnd, windowId, elapseMs)) return false;
    d->timers.push_back(Impl::Timer{control, id, windowId});
    return true;
}

// Returns false when the control has no timer with that id.
bool CPaintManagerUI::KillTimer(CControlUI* control, UINT id) {
    for (auto it = d->timers.begin(); it != d->timers.end(); ++it)
        if (it->control == control && it->id == id) {
            if (d->hwnd) vell::KillTimer(d->hwnd, it->windowId);
            d->timers.erase(it);
            return true;
        }
    return false;
}

void CPaintManagerUI::KillTimer(CControlUI* control) {
    for (auto it = d->timers.begin(); it != d->timers.end();) {
        if (it->control == control) {
            if (d->hwnd) vell::KillTimer(d->hwnd, it->windowId);
            it = d->timers.erase(it);
        } else {
            ++it;
        }
    }
}

// Without a window only the list is cleared.
void CPaintManagerUI::RemoveAllTimers() {
    for (auto& t : d->timers)
        if (d->hwnd) vell::KillTimer(d->hwnd, t.windowId);
    d->timers.clear();
}

// --- Notifiers and message filters

template <typename T>
static bool AddUnique(std::vector<T*>& list, T* item) {
    // Null and duplicate entries are refused with false.
    if (!item || std::find(list.begin(), list.end(), item) != list.end()) return false;
    list.push_back(item);
    return true;
}

template <typename T>
static bool RemoveItem(std::vector<T*>& list, T* item) {
    auto it = std::find(list.begin(), list.end(), item);
    if (it == list.end()) return false;
    list.erase(it);
    return true;
}

bool CPaintManagerUI::AddNotifier(INotifyUI* notifier) { return AddUnique(d->notifiers, notifier); }
bool CPaintManagerUI::RemoveNotifier(INotifyUI* notifier) { return RemoveItem(d->notifiers, notifier); }
bool CPaintManagerUI::AddPreMessageFilter(IMessageFilterUI* filter) { return AddUnique(d->preFilters, filter); }
bool CPaintManagerUI::RemovePreMessageFilter(IMessageFilterUI* filter) { return RemoveItem(d->preFilters, filter); }
bool CPaintManagerUI::AddMessageFilter(IMessageFilterUI* filter) { return AddUnique(d->filters, filter); }
bool CPaintManagerUI::RemoveMessageFilter(IMessageFilterUI* filter) { return RemoveItem(d->filters, filter); }

void CPaintManagerUI::SendNotify(TNotifyUI& msg) {
    // Every notification carries the last known mouse position, not a position taken from the
    // message.
    msg.ptMouse = d->mouse;
    // A timestamp the caller has already set is kept.
    if (!msg.dwTimestamp)
        msg.dwTimestamp = static_cast<std::uint32_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(MessageClock::now().time_since_epoch()).count());
    // A copy: a notifier may remove itself (or others) while it is told.
    std::vector<INotifyUI*> notifiers = d->notifiers;
    // Each notifier is called only if it is still registered when its turn comes; notifiers added
    // during the loop miss this message.
    for (INotifyUI* n : notifiers)
        if (std::find(d->notifiers.begin(), d->notifiers.end(), n) != d->notifiers.end()) n->Notify(msg);
}

void CPaintManagerUI::SendNotify(CControlUI* control, const std::string& type, WPARAM wParam, LPARAM lParam) {
    TNotifyUI msg;
    msg.sType = type;
    msg.pSender = control;
    msg.wParam = wParam;
    msg.lParam = lParam;
    SendNotify(msg);
}

bool CPaintManagerUI::PreMessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lRes) {
    std::vector<IMessageFilterUI*> filters = d->preFilters;
    // The first pre-filter that sets handled ends the loop and supplies the result; the list is
    // copied so filters may unregister while being called.
    for (IMessageFilterUI* f : filters) {
        bool handled = false;
        LRESULT r = f->MessageHandler(uMsg, wParam, lParam, handled);
        if (handled) {
            lRes = r;
            return true;
        }
    }
    return false;
}

// --- Messages: window messages into control events

bool CPaintManagerUI::MessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lRes) {
    lRes = 0;
    // A manager not bound to a window handles nothing.
    if (!d->hwnd) return false;
    // The focused control, or a layout around it, may have been disabled or hidden since the
    // last message: it gives the focus up before it could take another key.
    if (d->focus && !CanTakeFocus(d->focus)) SetFocus(nullptr);
    {
        std::vector<IMessageFilterUI*> filters = d->filters;
        // Filters run after the focus check, and the first that sets handled takes the message
        // away from the controls.
        for (IMessageFilterUI* f : filters) {
            bool handled = false;
            LRESULT r = f->MessageHandler(uMsg, wParam, lParam, handled);
            if (handled) {
                lRes = r;
                return true;
            }
        }
    }
    POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
    // The low word of wParam is passed on as the mouse events' key state.
    WORD keys = static_cast<WORD>(wParam & 0xFFFF);
    switch (uMsg) {
    case WM_UI_WINDOWINIT:
        // Runs once per attached tree: lays the root out over the client area if that is still
        // needed, then sends "windowinit" from the root.
        if (!d->windowInitSent && d->root) {
            d->windowInitSent = true;
            if (d->updateNeeded) {
                SIZE client = GetClientSize();
                d->updateNeeded = false;
                d->root->SetPos(RECT{0, 0, client.cx, client.cy}, true);
            }
            SendNotify(d->root, "windowinit");
        }
        return true;
    case WM_SIZE:
        NeedUpdate();
        Invalidate();
        // Returns false so the message still counts as unhandled after layout is requested.
        return false;
    case WM_TIMER:
        // A timer id that no control owns is left unhandled.
        for (auto& t : d->timers)
            if (t.windowId == wParam) {
                d->SendEvent(t.control, UIEVENT_TIMER, d->mouse, t.id);
                return true;
            }
        return false;
    case WM_MOUSEMOVE: {
        d->mouse = pt;
        // While a button is held, only the pressed control gets moves, and hot tracking waits
        // until the release.
        if (d->pushed) {
            d->SendEvent(d->pushed, UIEVENT_MOUSEMOVE, pt, 0, 0, {}, keys);
            return false;
        }
        CControlUI* over = FindControl(pt);
        if (over != d->hot) {
            if (CControlUI* old = d->hot) {
                // Hot is cleared before UIEVENT_MOUSELEAVE so the leaving control already sees
                // itself as not hot.
                d->hot = nullptr;
                d->SendEvent(old, UIEVENT_MOUSELEAVE, pt);
            }
            d->hot = over;
            if (over) d->SendEvent(over, UIEVENT_MOUSEENTER, pt);
        }
        if (d->hot) d->SendEvent(d->hot, UIEVENT_MOUSEMOVE, pt, 0, 0, {}, keys);
        return false;
    }
    case WM_MOUSELEAVE:
        if (CControlUI* old = d->hot) {
            d->hot = nullptr;
            d->SendEvent(old, UIEVENT_MOUSELEAVE, d->mouse);
        }
        // Marks the mouse as outside the window.
        d->mouse = POINT{-1, -1};
        return false;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
        d->mouse = pt;
        CControlUI* target = FindControl(pt);
        // A click on no control takes the focus away.
        if (!target) {
            SetFocus(nullptr);
            return false;
        }
        // Fields and buttons take the keyboard; clicking elsewhere leaves no control focused.
        bool focusable = target->IsKeyboardEnabled() && (As<CEditUI>(target) || As<CButtonUI>(target));
        SetFocus(focusable ? target : nullptr);
        // Stops if focus handlers took the target out of this manager.
        if (target->GetManager() != this) return false;
        if (CControlUI* again = FindControl(pt)) target = again;  // focus handlers may change the tree
        else return false;
        // The pressed control receives the moves and the release even if the mouse leaves it.
        d->pushed = target;
        d->SendEvent(target, uMsg == WM_LBUTTONDOWN ? UIEVENT_BUTTONDOWN : UIEVENT_DBLCLICK, pt, 0, 0, {}, keys);
        return false;
    }
    case WM_LBUTTONUP: {
        d->mouse = pt;
        CControlUI* pushed = d->pushed;
        // Pushed is cleared before the event so the release handler sees no pressed control.
        d->pushed = nullptr;
        if (pushed) d->SendEvent(pushed, UIEVENT_BUTTONUP, pt, 0, 0, {}, keys);
        return false;
    }
    case WM_MOUSEWHEEL: {
        POINT client{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
        // Wheel positions arrive in screen coordinates and are converted before the hit test.
        ScreenToClient(d->hwnd, &client);
        CControlUI* target = FindControl(client);
        if (!target) return false;
        int delta = GET_WHEEL_DELTA_WPARAM(wParam);
        // The signed delta goes through intptr_t so a negative value keeps its sign once widened
        // to WPARAM.
        d->SendEvent(target, UIEVENT_SCROLLWHEEL, client, static_cast<WPARAM>(static_cast<std::intptr_t>(delta)));
        return true;
    }
    case WM_KEYDOWN: {
        if (wParam == VK_TAB && d->root) {
            // Tab moves the focus to the next field or button, Shift+Tab to the previous.
            std::vector<CControlUI*> order;
            // Visible, enabled, keyboard-enabled fields and buttons, in tree order, make up the
            // Tab order.
            d->root->FindControl(
                [&](CControlUI* c, void*) -> CControlUI* {
                    if (c->IsKeyboardEnabled() && (As<CEditUI>(c) || As<CButtonUI>(c))) order.push_back(c);
                    return nullptr;
                },
                nullptr, UIFIND_VISIBLE | UIFIND_ENABLED);
            if (!order.empty()) {
                auto it = std::find(order.begin(), order.end(), d->focus);
                int n = static_cast<int>(order.size());
                int index = it == order.end() ? -1 : static_cast<int>(it - order.begin());
                // With no focus (-1), Tab goes to the first entry and Shift+Tab to the last. With
                // 3 entries and focus at 0, Shift+Tab wraps to 2, and Tab from 2 wraps to 0.
                int next = IsKeyDown(VK_SHIFT) ? (index <= 0 ? n - 1 : index - 1) : (index + 1) % n;
                SetFocus(order[next]);
            }
            // Tab is consumed even when there is nothing to focus.
            return true;
        }
        if (!d->focus) return false;
        d->SendEvent(d->focus, UIEVENT_KEYDOWN, d->mouse, wParam, lParam);
        return false;
    }
    case WM_CHAR:
        // Control characters below 0x20 and DEL are dropped; other code points reach the focus as
        // UTF-8 text.
        if (!d->focus || wParam < 0x20 || wParam == 0x7F) return false;
        d->SendEvent(d->focus, UIEVENT_CHAR, d->mouse, wParam, lParam, utf8::Encode(static_cast<char32_t>(wParam)));
        return true;
    case WM_IME_COMPOSITION:
        if (!d->focus) return false;
        // A non-null lParam is read as a NUL-terminated string for the event text.
        d->SendEvent(d->focus, UIEVENT_IMECOMPOSE, d->mouse, wParam, lParam,
                     lParam ? std::string(reinterpret_cast<const char*>(lParam)) : std::string());
        return true;
    case WM_KILLFOCUS:
        // A press that started here ends here: the window no longer gets the release.
        if (CControlUI* pushed = d->pushed) {
            d->pushed = nullptr;
            // The release is sent at (-1, -1), outside any control.
            d->SendEvent(pushed, UIEVENT_BUTTONUP, POINT{-1, -1});
        }
        return false;
    default: return false;
    }
}

// --- Drawing

void CPaintManagerUI::Invalidate() {
    // Invalidates the whole client area.
    SIZE client = GetClientSize();
    Invalidate(RECT{0, 0, client.cx, client.cy});
}

void CPaintManagerUI::Invalidate(const RECT& rc) {
    // An empty rectangle neither grows the invalid area nor requests a paint.
    if (rc.IsEmpty()) return;
    d->invalid = UnionRect(d->invalid, rc);
    WindowSystem::RequestPaint(d->hwnd);
}

void CPaintManagerUI::NeedUpdate() {
    d->updateNeeded = true;
    WindowSystem::RequestPaint(d->hwnd);
}

bool CPaintManagerUI::IsUpdateNeeded() const { return d->updateNeeded; }
bool CPaintManagerUI::HasInvalidRect() const { return !d->invalid.IsEmpty(); }

// Hands out the pending area and resets it, so each invalidated part is drawn once.
RECT CPaintManagerUI::TakeInvalidRect() {
    RECT rc = d->invalid;
    d->invalid = RECT{};
    return rc;
}

RECT CPaintManagerUI::Paint(UIRender& render, bool everything) {
    SIZE client = GetClientSize();
    RECT full{0, 0, client.cx, client.cy};
    // Layout happens here, before drawing, when a resize or a new tree has asked for it.
    if (d->updateNeeded && d->root) {
        d->updateNeeded = false;
        d->root->SetPos(full, true);
        // Hot control may have moved away from under the mouse.
    }
    // A full paint also discards the pending area; a partial one draws only what was invalidated.
    RECT area = everything ? full : TakeInvalidRect();
    if (everything) d->invalid = RECT{};
    // The area is clipped to the client; if nothing is left, nothing is drawn and an empty
    // rectangle is returned.
    if (!IntersectRect(&area, area, full)) return RECT{};
    // Several windows share one render target: images are looked up in this window's folder.
    const std::string previousFolder = render.GetResourceFolder();
    render.SetResourceFolder(GetResourceFolder());
    render.PushClip(area);
    // The clipped area is cleared to white before the tree draws over it.
    render.FillRect(area, 0xFFFFFFFF);
    if (d->root) d->root->DoPaint(render, area);
    render.PopClip();
    // The render target's previous folder is put back for the next window.
    render.SetResourceFolder(previousFolder);
    return area;
}

POINT CPaintManagerUI::GetMousePos() const { return d->mouse; }

}  // namespace vell
