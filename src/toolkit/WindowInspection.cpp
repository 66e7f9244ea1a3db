/*
 * Looks up the window object behind a handle through the window system's host table. It also turns
 * the window system's composed surface into an owned RGBA image.
 */
#include "WindowInspection.h"

#include <SDL.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "WindowSystem.h"

namespace vell {

CWindowWnd* GetWindowObject(HWND hwnd) {
    WindowHost* host = hwnd ? WindowSystem::Find(hwnd) : nullptr;
    return host ? host->wnd : nullptr;
}

Image CaptureWindowImage(HWND hwnd) {
    SDL_Surface* surface = WindowSystem::Compose(hwnd);
    if (!surface) return Image(0, 0, {});
    // The rows are tight, with a pitch of width times four, so a 3x2 window needs 24 bytes here
    // whatever the source surface's pitch.
    std::vector<std::uint8_t> rgba(static_cast<size_t>(surface->w) * surface->h * 4);
    SDL_ConvertPixels(surface->w, surface->h, surface->format->format, surface->pixels, surface->pitch,
                      SDL_PIXELFORMAT_RGBA32, rgba.data(), surface->w * 4);
    Image image(surface->w, surface->h, std::move(rgba));
    SDL_FreeSurface(surface);
    return image;
}

}  // namespace vell
