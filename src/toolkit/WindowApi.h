#pragma once
// Window functions in the manner of the Windows API, on toolkit windows. Screen co-ordinates
// are those of the display; client co-ordinates start at a window's top left corner. Every
// function accepts a dead or null handle and then does nothing (or gives false / an empty rect).
#include "UIDefs.h"
#include "WindowManagerHints.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vell {

// Opens the display and starts the window system now rather than with the first window, so that
// a program can do other work meanwhile; false when no display can be opened.
bool StartWindowSystem();

bool IsWindow(HWND hwnd);
bool IsWindowVisible(HWND hwnd);
bool IsWindowEnabled(HWND hwnd);
bool EnableWindow(HWND hwnd, bool enable);
bool IsZoomed(HWND hwnd);  // maximised
bool IsIconic(HWND hwnd);  // minimised
// SW_* command.
bool ShowWindow(HWND hwnd, int cmd);
bool DestroyWindow(HWND hwnd);
HWND GetParent(HWND hwnd);  // parent of a child window, owner of a top-level one
HWND GetTopLevelWindow(HWND hwnd);
// The class name the window's object gives (empty for a dead handle).
std::string GetWindowClassName(HWND hwnd);
// Every live window, top-level and child, in the order they were last shown: the most recently
// shown one last. Windows never shown come first.
std::vector<HWND> ListWindowsByShowOrder();
// The id of the SDL window that shows the window's top-level window (0 if none), as SDL events
// carry it.
std::uint32_t GetSdlWindowId(HWND hwnd);
// The X11 window that shows the window's top-level window, for a desktop service that places
// its own window above it; 0 without one or on another display system.
unsigned long GetX11Window(HWND hwnd);
// Makes a top-level window a dialog for the window manager even when it has no shown owner (a
// window with one is a dialog anyway). Takes effect when the window is next shown.
bool SetWindowDialog(HWND hwnd, bool dialog);
// What the window system last asked the window manager for the top-level window (as it was
// last shown); empty for a child window or a dead handle.
WindowManagerHints GetWindowManagerHints(HWND hwnd);
// The program's icon from PNG files, one per size: every top-level window shows it, those made
// later too. Files that cannot be read are left out; returns how many images were taken.
int SetApplicationIcon(const std::vector<std::string>& pngFiles);
// The top-level window under a screen point, or nullptr.
HWND WindowFromPoint(POINT screen);
// The deepest visible window (child windows included) under a screen point, or nullptr: the
// window that input at that point goes to.
HWND DeepestWindowFromPoint(POINT screen);

bool GetWindowRect(HWND hwnd, RECT* rc);  // screen co-ordinates
bool GetClientRect(HWND hwnd, RECT* rc);  // 0,0,width,height
bool ScreenToClient(HWND hwnd, POINT* pt);
bool ClientToScreen(HWND hwnd, POINT* pt);
bool MoveWindow(HWND hwnd, int x, int y, int cx, int cy, bool repaint = true);
// Position (screen for top-level windows, parent client for child windows) and size; `after`
// is ignored.
bool SetWindowPos(HWND hwnd, HWND after, int x, int y, int cx, int cy, UINT flags);

DWORD GetWindowStyle(HWND hwnd);
DWORD GetWindowExStyle(HWND hwnd);
std::intptr_t GetWindowLong(HWND hwnd, int index);  // GWL_STYLE, GWL_EXSTYLE
std::intptr_t SetWindowLong(HWND hwnd, int index, std::intptr_t value);
std::string GetWindowText(HWND hwnd);
bool SetWindowText(HWND hwnd, const std::string& text);

// The usable area of the display the window is on (the primary one without a window): the
// desktop minus panels, where the window system tells.
RECT GetMonitorWorkArea(HWND hwnd);
// Rounds the corners of a top-level window (the stand-in for a rounded window region); 0,0
// makes it rectangular. False when the window system cannot shape windows.
bool SetWindowRoundCorner(HWND hwnd, int cx, int cy);
// Corner radii last set (0,0 when rectangular).
SIZE GetWindowRoundCorner(HWND hwnd);

HWND GetFocusWindow();
bool SetFocusWindow(HWND hwnd);

// Text input for a focused edit: turns the input method on or off and tells it where the caret
// is (client co-ordinates), so its candidate list appears beside it.
void SetTextInput(HWND hwnd, bool active, const RECT& caret);
// Whether a modifier key (VK_SHIFT, VK_CONTROL, VK_MENU) was down at the last key or mouse event.
bool IsKeyDown(WPARAM vk);
std::string GetClipboardText();
bool SetClipboardText(const std::string& text);

// Default processing of a message for any window.
LRESULT DefWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

// Renders a window (a top-level window with its child windows, or one child window) into a PNG
// file. Works without a display (SDL_VIDEODRIVER=dummy).
bool SaveWindowImage(HWND hwnd, const std::string& pngPath);

}  // namespace vell
