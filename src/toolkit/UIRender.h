#pragma once
// Drawing for controls into one window's pixels: colours, images from the resource folder
// (loaded once and kept), text in a CJK-capable font found through fontconfig, and a clip
// rectangle stack.
#include "CPaintManagerUI.h"
#include "UIAttributes.h"

#include <string>
#include <vector>

struct SDL_Renderer;
struct SDL_Surface;

namespace vell {

class UIRender {
public:
    // Draws into the surface through a software renderer.
    explicit UIRender(SDL_Surface* target);
    ~UIRender();
    UIRender(const UIRender&) = delete;
    UIRender& operator=(const UIRender&) = delete;

    SDL_Renderer* Renderer() const;
    SDL_Surface* Target() const;

    // Drawing outside the clip is dropped. Push intersects with the current clip.
    void PushClip(const RECT& rc);
    void PopClip();
    RECT GetClip() const;

    // Where relative image names are found, ending in "/"; empty: the paint manager's shared
    // default. Each paint manager sets its own folder while it draws.
    void SetResourceFolder(std::string folder) { resourceFolder_ = std::move(folder); }
    const std::string& GetResourceFolder() const { return resourceFolder_; }

    void FillRect(const RECT& rc, DWORD color);  // alpha-blended
    void DrawBorder(const RECT& rc, int size, DWORD color);
    void DrawRoundRect(const RECT& rc, int radius, DWORD fillColor);
    // Draws an image (file name or description) into rc; false when the file cannot be loaded
    // or the description is malformed.
    bool DrawImage(const RECT& rc, const std::string& image);
    // Draws text into rc with DT_* style; markup per ParseMarkup when showHtml is set.
    void DrawText(const RECT& rc, const std::string& text, const TFontInfo& font, DWORD color, UINT style,
                  bool showHtml = false);

    // Size of one line of text in the font.
    static SIZE MeasureText(const TFontInfo& font, const std::string& text);
    static int LineHeight(const TFontInfo& font);
    // Text shortened with "..." so that it fits in width pixels.
    static std::string EllipsizeText(const TFontInfo& font, const std::string& text, int width);
    // Opens the fonts on a thread of its own, ahead of the first window that uses them:
    // fontconfig reads its whole configuration first and FreeType's auto-hinter studies each
    // face at its first glyph, milliseconds each that the start spends on other work meanwhile.
    // The first text waits for it. Once until FreeResources.
    static void PrepareFonts(const std::vector<TFontInfo>& fonts);
    // Drops every cached image and font (after skin files changed, and at the end).
    static void FreeResources();

private:
    SDL_Surface* target_;
    SDL_Renderer* renderer_;
    std::vector<RECT> clips_;
    std::string resourceFolder_;
};

}  // namespace vell
