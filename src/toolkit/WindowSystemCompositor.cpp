// Drawing: each window draws what changed into its own pixel buffer, child windows are
// composed into their top-level window's image, and only the changed rectangles go to the
// screen. Round corners are cut from window images and from the shape of shaped windows, and
// under Wayland, which shapes no window, from the alpha of what the window shows.
#include "WindowSystemState.h"

#include "CPaintManagerUI.h"
#include "UIRender.h"

#include <SDL_shape.h>

#include <algorithm>
#include <cmath>

namespace vell {

namespace windowsystem {

namespace {

// Clears the pixels outside the rounded corners of a window image or shape mask.
void CutCorners(SDL_Surface* surface, SIZE corner) {
    int rx = corner.cx / 2, ry = corner.cy / 2;
    int w = surface->w, h = surface->h;
    if (rx <= 0 || ry <= 0 || w <= 0 || h <= 0) return;
    SDL_LockSurface(surface);
    auto* px = static_cast<Uint32*>(surface->pixels);
    int stride = surface->pitch / 4;
    for (int y = 0; y < std::min(ry, h); ++y) {
        double dy = ry - y - 0.5;
        int cut = rx - static_cast<int>(std::sqrt(std::max(0.0, 1.0 - dy * dy / (ry * ry))) * rx + 0.5);
        for (int x = 0; x < std::min(cut, w); ++x) {
            px[y * stride + x] = 0;
            px[y * stride + (w - 1 - x)] = 0;
            px[(h - 1 - y) * stride + x] = 0;
            px[(h - 1 - y) * stride + (w - 1 - x)] = 0;
        }
    }
    SDL_UnlockSurface(surface);
}

// Marks an area of a window (its own client co-ordinates) as changed on the screen.
void MarkDirty(HWND hwnd, RECT rcInWindow) {
    RECT origin = WindowSystem::RectInTopLevel(hwnd);
    AddDirty(hwnd, RECT{rcInWindow.left + origin.left, rcInWindow.top + origin.top, rcInWindow.right + origin.left,
                        rcInWindow.bottom + origin.top});
}

// Makes sure the window's own pixel buffer matches its size; a new buffer is drawn in full.
bool EnsureBuffer(WindowHost* host) {
    int w = std::max(1, host->rect.Width()), h = std::max(1, host->rect.Height());
    if (host->buffer && host->buffer->w == w && host->buffer->h == h) return true;
    host->render.reset();
    if (host->buffer) SDL_FreeSurface(host->buffer);
    host->buffer = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ARGB8888);
    if (!host->buffer) return false;
    SDL_SetSurfaceBlendMode(host->buffer, SDL_BLENDMODE_NONE);
    host->render = std::make_unique<UIRender>(host->buffer);
    if (CPaintManagerUI* pm = CPaintManagerUI::FromWindow(host->hwnd)) pm->Invalidate(RECT{0, 0, w, h});
    return true;
}

// Draws what changed in the window and its visible child windows; marks the top-level dirty.
void PaintTree(WindowHost* host, bool force) {
    if (!host || host->destroying || !EnsureBuffer(host)) return;
    if (CPaintManagerUI* pm = CPaintManagerUI::FromWindow(host->hwnd)) {
        if (force || pm->IsUpdateNeeded() || pm->HasInvalidRect()) {
            RECT area = pm->Paint(*host->render, force);
            if (!area.IsEmpty()) MarkDirty(host->hwnd, area);
        }
    }
    std::vector<HWND> children = host->children;
    for (HWND c : children) {
        WindowHost* child = WindowSystem::Find(c);
        if (child && child->visible) PaintTree(child, force);
    }
}

void ComposeInto(SDL_Surface* dst, WindowHost* host, POINT origin, const RECT& region) {
    if (!host->buffer) return;
    RECT mine{origin.x, origin.y, origin.x + host->buffer->w, origin.y + host->buffer->h};
    RECT part;
    if (!IntersectRect(&part, mine, region)) return;
    SDL_Rect src{part.left - origin.x, part.top - origin.y, part.Width(), part.Height()};
    SDL_Rect to{part.left, part.top, part.Width(), part.Height()};
    SDL_BlitSurface(host->buffer, &src, dst, &to);
    for (HWND c : host->children) {
        WindowHost* child = WindowSystem::Find(c);
        if (!child || !child->visible) continue;
        RECT childRegion;
        RECT childRect{origin.x + child->rect.left, origin.y + child->rect.top, origin.x + child->rect.right,
                       origin.y + child->rect.bottom};
        // A child window is clipped to its parent.
        if (!IntersectRect(&childRegion, part, childRect)) continue;
        ComposeInto(dst, child, POINT{childRect.left, childRect.top}, childRegion);
    }
}

// Every pixel of the area opaque: what the window draws may leave alpha anywhere, and only the
// corners outside the rounding are to show what lies behind the window.
void MakeOpaque(SDL_Surface* surface, const RECT& area) {
    SDL_LockSurface(surface);
    for (int y = std::max(0, area.top); y < std::min(surface->h, area.bottom); ++y) {
        auto* row = reinterpret_cast<Uint32*>(static_cast<Uint8*>(surface->pixels) + y * surface->pitch);
        for (int x = std::max(0, area.left); x < std::min(surface->w, area.right); ++x) row[x] |= 0xFF000000u;
    }
    SDL_UnlockSurface(surface);
}

// Under Wayland: a renderer of the window's own and a texture of its size. False when there is
// none to be had; the window then goes through its window surface. A new texture is filled in
// full, so the caller then sends the whole window.
bool EnsureRenderer(WindowHost* host, bool& renewed) {
    renewed = false;
    if (host->rendererFailed) return false;
    int w = std::max(1, host->rect.Width()), h = std::max(1, host->rect.Height());
    if (host->texture && host->frame && host->frame->w == w && host->frame->h == h) return true;
    if (!host->renderer) host->renderer = SDL_CreateRenderer(host->sdl, -1, 0);
    if (host->texture) SDL_DestroyTexture(host->texture);
    if (host->frame) SDL_FreeSurface(host->frame);
    host->texture = host->renderer
                        ? SDL_CreateTexture(host->renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, w, h)
                        : nullptr;
    host->frame = host->texture ? SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ARGB8888) : nullptr;
    if (!host->frame) {
        ReleaseRenderer(host);
        host->rendererFailed = true;
        return false;
    }
    // Alpha goes to the screen as it is, for the compositor to blend.
    SDL_SetTextureBlendMode(host->texture, SDL_BLENDMODE_NONE);
    renewed = true;
    return true;
}

// Composes the area into the window's frame, cuts the corners and shows the whole frame: a
// buffer the compositor gave back holds nothing certain, so every present draws all of it.
void PresentThroughRenderer(WindowHost* host, const RECT& region) {
    SDL_Surface* frame = host->frame;
    ComposeInto(frame, host, POINT{0, 0}, region);
    MakeOpaque(frame, region);
    if (!host->maximized) CutCorners(frame, host->roundCorner);
    SDL_Rect r{region.left, region.top, region.Width(), region.Height()};
    const Uint8* at = static_cast<const Uint8*>(frame->pixels) + region.top * frame->pitch + region.left * 4;
    SDL_UpdateTexture(host->texture, &r, at, frame->pitch);
    SDL_Rect whole{0, 0, frame->w, frame->h};
    SDL_SetRenderDrawBlendMode(host->renderer, SDL_BLENDMODE_NONE);
    SDL_SetRenderDrawColor(host->renderer, 0, 0, 0, 0);
    SDL_RenderClear(host->renderer);
    SDL_RenderCopy(host->renderer, host->texture, nullptr, &whole);
    SDL_RenderPresent(host->renderer);
}

}  // namespace

void ReleaseRenderer(WindowHost* host) {
    if (host->texture) SDL_DestroyTexture(host->texture);
    if (host->renderer) SDL_DestroyRenderer(host->renderer);
    if (host->frame) SDL_FreeSurface(host->frame);
    host->texture = nullptr;
    host->renderer = nullptr;
    host->frame = nullptr;
}

void InvalidateTree(HWND hwnd) {
    if (CPaintManagerUI* pm = CPaintManagerUI::FromWindow(hwnd)) pm->Invalidate();
    if (WindowHost* h = WindowSystem::Find(hwnd))
        for (HWND c : h->children) InvalidateTree(c);
}

void AddDirty(HWND hwnd, const RECT& rcInTopLevel) {
    HWND top = WindowSystem::TopLevelOf(hwnd);
    WindowHost* t = WindowSystem::Find(top);
    if (!t) return;
    t->dirty = UnionRect(t->dirty, rcInTopLevel);
    WindowSystem::RequestPaint(top);
}

void UpdateShape(WindowHost* host) {
    if (!host->sdl || !SDL_IsShapedWindow(host->sdl)) return;
    int w = host->rect.Width(), h = host->rect.Height();
    if (w <= 0 || h <= 0) return;
    SDL_Surface* mask = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ARGB8888);
    if (!mask) return;
    SDL_FillRect(mask, nullptr, 0xFFFFFFFF);
    if (!host->maximized) CutCorners(mask, host->roundCorner);
    SDL_WindowShapeMode mode;
    mode.mode = ShapeModeBinarizeAlpha;
    mode.parameters.binarizationCutoff = 128;
    SDL_SetWindowShape(host->sdl, mask, &mode);
    SDL_FreeSurface(mask);
}

}  // namespace windowsystem

using namespace windowsystem;

void WindowSystem::RequestPaint(HWND hwnd) {
    if (WindowHost* h = Find(TopLevelOf(hwnd))) h->paintRequested = true;
}

void WindowSystem::PaintAll() {
    State& s = S();
    std::vector<HWND> tops = s.topLevels;
    for (HWND h : tops) {
        WindowHost* host = Find(h);
        if (!host || !host->paintRequested) continue;
        host->paintRequested = false;
        if (!host->visible || host->minimized || !host->sdl) continue;
        PaintTree(host, false);
        host = Find(h);
        if (!host) continue;
        bool renewed = false;
        bool throughRenderer = s.wayland && EnsureRenderer(host, renewed);
        if (renewed) host->dirty = RECT{0, 0, host->rect.Width(), host->rect.Height()};
        if (host->dirty.IsEmpty()) continue;
        RECT region;
        IntersectRect(&region, host->dirty, RECT{0, 0, host->rect.Width(), host->rect.Height()});
        host->dirty = RECT{};
        if (region.IsEmpty()) continue;
        if (throughRenderer) {
            PresentThroughRenderer(host, region);
            continue;
        }
        SDL_Surface* screen = SDL_GetWindowSurface(host->sdl);
        if (!screen) continue;
        ComposeInto(screen, host, POINT{0, 0}, region);
        SDL_Rect r{region.left, region.top, region.Width(), region.Height()};
        SDL_UpdateWindowSurfaceRects(host->sdl, &r, 1);
    }
}

SDL_Surface* WindowSystem::Compose(HWND hwnd) {
    WindowHost* host = Find(hwnd);
    if (!host) return nullptr;
    PaintTree(host, false);
    host = Find(hwnd);
    if (!host || !host->buffer) return nullptr;
    int w = host->buffer->w, h = host->buffer->h;
    SDL_Surface* out = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ARGB8888);
    if (!out) return nullptr;
    ComposeInto(out, host, POINT{0, 0}, RECT{0, 0, w, h});
    if (!host->child && !host->maximized) CutCorners(out, host->roundCorner);
    return out;
}

}  // namespace vell
