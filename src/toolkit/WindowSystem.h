#pragma once
// The toolkit's link to SDL: the windows it made (top-level ones are SDL windows, child
// windows are rectangles inside them), translation of SDL events into window messages, the
// message loop's sleep, and drawing what changed. Used by the toolkit only; windows use
// CWindowWnd, WindowApi.h and CPaintManagerUI. The implementation is one file per job
// (WindowSystemLoop, -Input, -Compositor, -Registry, -Geometry), which share the private
// WindowSystemState.h.
#include "UIDefs.h"
#include "UIRender.h"
#include "WindowManagerHints.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct SDL_Window;
struct SDL_Surface;
struct SDL_Renderer;
struct SDL_Texture;

namespace vell {

class CWindowWnd;
class Image;

struct WindowHost {
    HWND hwnd = nullptr;
    CWindowWnd* wnd = nullptr;  // nullptr once the object is gone
    HWND parent = nullptr;      // parent of a child window, owner of a top-level one
    bool child = false;
    DWORD style = 0;
    DWORD exStyle = 0;
    std::string title;
    RECT rect;  // screen co-ordinates, or the parent's client co-ordinates
    RECT restoreRect;
    bool visible = false;
    bool enabled = true;
    bool maximized = false;
    bool minimized = false;
    SIZE roundCorner;
    std::vector<HWND> children;  // child windows, bottom to top
    SDL_Window* sdl = nullptr;
    SDL_Surface* buffer = nullptr;  // this window's own pixels
    // Under Wayland a top-level window is drawn through a renderer: the composed image with
    // its corners cut (frame) goes into a texture, whose alpha the compositor keeps.
    SDL_Renderer* renderer = nullptr;
    SDL_Texture* texture = nullptr;
    SDL_Surface* frame = nullptr;
    bool rendererFailed = false;  // then through the window surface, square
    std::unique_ptr<UIRender> render;
    RECT dirty;  // top-level: area of the screen image to send again
    bool paintRequested = false;
    bool destroying = false;
    UINT modalResult = IDOK;
    bool modal = false;
    std::uint64_t showSerial = 0;  // when it last became visible; 0: never shown
    bool dialog = false;           // a dialog for the window manager even without an owner
    bool modalLoop = false;        // its modal loop runs
    WindowManagerHints hints;      // what the window manager was last asked for
};

class WindowSystem {
public:
    // Starts SDL video (once) and makes the calling thread's message loop sleep in SDL.
    static bool Ensure();
    static void Shutdown();
    static bool IsHeadless();
    // Wayland: the compositor places every window and no client knows where its windows are,
    // so positions are the program's own idea only.
    static bool IsWayland();

    static WindowHost* Find(HWND hwnd);
    static WindowHost* Add(std::unique_ptr<WindowHost> host);
    // Creates the SDL window of a top-level host once its size is known.
    static bool Realize(WindowHost* host);
    static bool Destroy(HWND hwnd);
    // The code a modal window was closed with (kept from its destruction until asked once).
    static UINT TakeModalResult(HWND hwnd);
    static HWND TopLevelOf(HWND hwnd);
    // The class name the window's object gives; empty once the object is gone.
    static std::string ClassNameOf(HWND hwnd);
    // Every live window, top-level and child, in the order they were last shown (windows never
    // shown first).
    static std::vector<HWND> ByShowOrder();
    // Client rectangle of a window in its top-level window's client co-ordinates.
    static RECT RectInTopLevel(HWND hwnd);
    static void ApplyGeometry(WindowHost* host, const RECT& rc, bool sendSize);
    static void SetMaximized(WindowHost* host, bool maximize);
    static void Show(WindowHost* host, bool show, bool takeFocus);
    // The window's modal loop starts or ends: the window manager keeps a dialog above its owner
    // meanwhile.
    static void SetModal(WindowHost* host, bool modal);
    // Gives the keyboard to a shown window that takes input (a child window included) and
    // raises its top-level window.
    static bool SetKeyFocus(HWND hwnd);
    // The program's icon in every size there is; every top-level window shows it, later ones too.
    static void SetIcon(std::vector<Image> icons);
    static void SetTextInput(HWND hwnd, bool active, const RECT& caret);

    static void RequestPaint(HWND hwnd);
    // Draws every window that asked for it and sends the changes to the screen.
    static void PaintAll();
    // The window with its child windows composed into a new surface (caller frees it).
    static SDL_Surface* Compose(HWND hwnd);

    // One message loop: dispatches until the quit request, or until `modal` is destroyed.
    // Returns false when it ended by the quit request.
    static bool RunLoop(HWND modal);
    static void ProcessPending();
    // Translates every SDL event that is waiting; true when there was one.
    static bool TranslatePendingEvents();

    static bool KeyDown(WPARAM vk);
    static HWND KeyFocus();
    // The window under a screen point (the deepest visible child window), or nullptr.
    static HWND WindowAt(POINT screen, bool topLevelOnly);
    // The deepest visible window at a client point of a shown top-level window: the window
    // itself or one of its child windows; nullptr outside it.
    static HWND WindowIn(HWND top, POINT client);
    // What a press at a client point of a top-level window is for the window system, from the
    // window's own WM_NCHITTEST answer: SDL_HITTEST_DRAGGABLE on the caption band, one of the
    // SDL_HITTEST_RESIZE_* values on the size box, SDL_HITTEST_NORMAL over everything that takes
    // its own clicks (controls, child windows) and while the window takes no input.
    static int FrameHitAt(HWND top, POINT client);
};

}  // namespace vell
