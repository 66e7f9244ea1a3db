#pragma once
// The toolkit side of one window: it owns the control tree, lays it out and draws it, turns
// window messages into control events (hot, pushed and focused controls, clicks, keys, text,
// wheel), runs timers for controls and delivers notifications. Each manager knows the folder
// its window's skin and images come from. Its static part holds what all windows share: the
// program folder, the default resource folder and the message loop.
#include "CControlUI.h"
#include "UIInterfaces.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace vell {

class CControlUI;
class UIRender;

struct TFontInfo {
    std::string name;  // family asked for; a CJK-capable face is used when it is missing
    int size = 12;     // pixels
    bool bold = false;
    bool underline = false;
    bool italic = false;
};

class CPaintManagerUI {
public:
    CPaintManagerUI();
    ~CPaintManagerUI();
    CPaintManagerUI(const CPaintManagerUI&) = delete;
    CPaintManagerUI& operator=(const CPaintManagerUI&) = delete;

    // Process-wide.
    static void SetInstance(HINSTANCE instance);
    static HINSTANCE GetInstance();
    // The folder of the executable, ending in "/".
    static std::string GetInstancePath();
    // The folder that skin files and images are found in, ending in "/", for every manager
    // that was not given a folder of its own.
    static void SetResourcePath(const std::string& path);
    static std::string GetResourcePath();
    // Runs the calling thread's message loop until the quit message.
    static void MessageLoop();
    // Handles everything ready now (window-system events, posted messages, due timers) and
    // draws what changed, without sleeping. For tests and benchmarks.
    static void ProcessPendingMessages();
    // Frees the shared resources (fonts, images) and the window system.
    static void Term();

    // The manager bound to a window, or nullptr.
    static CPaintManagerUI* FromWindow(HWND hwnd);

    // Per window.
    void Init(HWND hwnd);
    HWND GetPaintWindow() const;
    // This window's skin folder, ending in "/"; an empty path returns it to the shared default.
    void SetResourceFolder(const std::string& path);
    std::string GetResourceFolder() const;
    // Installs the control tree; the manager deletes it. Sends "windowinit" once it is laid out.
    bool AttachDialog(CControlUI* root);
    CControlUI* GetRoot() const;
    // Sets the manager and parent of a control tree and runs its Init.
    bool InitControls(CControlUI* control, CControlUI* parent = nullptr);
    // Forgets a control that is being deleted (focus, hot, pushed, timers, names).
    void ReapObjects(CControlUI* control);

    CControlUI* FindControl(const std::string& name) const;
    // The named control as a T. A missing name or a control of another kind gives nullptr and,
    // in debug builds, a line on stderr that names both, so a misspelt name shows at once.
    template <class T>
    T* FindControlAs(const std::string& name) const {
        CControlUI* control = FindControl(name);
        T* typed = As<T>(control);
        if (!typed) ReportLookupMiss(name, T::kInterfaceName, control);
        return typed;
    }
    CControlUI* FindControl(POINT pt) const;  // client co-ordinates; the topmost visible one
    CControlUI* FindSubControlByName(CControlUI* parent, const std::string& name) const;
    CControlUI* FindSubControlByPoint(CControlUI* parent, POINT pt) const;

    // Skin values of the window.
    SIZE GetInitSize() const;
    void SetInitSize(int cx, int cy);
    RECT& GetSizeBox();
    void SetSizeBox(const RECT& rc);
    RECT& GetCaptionRect();
    void SetCaptionRect(const RECT& rc);
    SIZE GetRoundCorner() const;
    void SetRoundCorner(int cx, int cy);
    SIZE GetMinInfo() const;
    void SetMinInfo(int cx, int cy);
    SIZE GetMaxInfo() const;
    void SetMaxInfo(int cx, int cy);
    SIZE GetClientSize() const;

    // Fonts by index; -1 or an unknown index gives the default font.
    void AddFont(int id, const TFontInfo& font, bool isDefault = false);
    const TFontInfo& GetFontInfo(int id) const;
    void SetDefaultFont(const TFontInfo& font);
    DWORD GetDefaultFontColor() const;
    void SetDefaultFontColor(DWORD color);
    DWORD GetDefaultDisabledColor() const;
    void SetDefaultDisabledColor(DWORD color);
    // Attributes applied to every control of a class before its own ("Button" -> list).
    void AddDefaultAttributeList(const std::string& controlClass, const std::string& list);
    std::string GetDefaultAttributeList(const std::string& controlClass) const;

    CControlUI* GetFocus() const;
    // Refused for a control that is hidden, disabled or inside a disabled layout.
    void SetFocus(CControlUI* control);
    bool CanTakeFocus(CControlUI* control) const;
    CControlUI* GetHot() const;
    CControlUI* GetPushed() const;

    // Timers owned by controls: each tick sends UIEVENT_TIMER with the id to the control.
    bool SetTimer(CControlUI* control, UINT id, UINT elapseMs);
    bool KillTimer(CControlUI* control, UINT id);
    void KillTimer(CControlUI* control);
    void RemoveAllTimers();

    bool AddNotifier(INotifyUI* notifier);
    bool RemoveNotifier(INotifyUI* notifier);
    bool AddPreMessageFilter(IMessageFilterUI* filter);
    bool RemovePreMessageFilter(IMessageFilterUI* filter);
    bool AddMessageFilter(IMessageFilterUI* filter);
    bool RemoveMessageFilter(IMessageFilterUI* filter);

    // Delivered synchronously to every notifier, in the order they were added.
    void SendNotify(TNotifyUI& msg);
    void SendNotify(CControlUI* control, const std::string& type, WPARAM wParam = 0, LPARAM lParam = 0);

    // The toolkit's processing of a window message; true when it handled it (result in lRes).
    bool MessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lRes);
    // Offers the message to the pre-message filters.
    bool PreMessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lRes);

    // Drawing: marks a rectangle to be drawn again; the window draws when it is idle.
    void Invalidate();
    void Invalidate(const RECT& rc);
    void NeedUpdate();  // lay the tree out again before the next drawing
    bool IsUpdateNeeded() const;
    // Lays out if needed and draws the invalid part of the tree (the whole window with
    // everything=true) into the render target. Returns the area drawn.
    RECT Paint(UIRender& render, bool everything = false);
    bool HasInvalidRect() const;
    RECT TakeInvalidRect();

    // The mouse position last seen, in client co-ordinates.
    POINT GetMousePos() const;

private:
    void ReportLookupMiss(const std::string& name, const char* kind, CControlUI* found) const;

    struct Impl;
    std::unique_ptr<Impl> d;
};

}  // namespace vell
