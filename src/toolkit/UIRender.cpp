// Drawing for the toolkit. In this file, in order: the shared resources (font files found
// through fontconfig and mapped once, fonts by size, decoded images); the renderer's caches;
// rectangles, borders, rounded boxes and images; measuring, ellipsizing and wrapping text with
// its bold markup; drawing text; preparing fonts on a thread at start and freeing everything.
#include "UIRender.h"

#include "platform/Image.h"
#include "platform/Utf8.h"

#include <SDL.h>
#include <SDL_ttf.h>
#include <fontconfig/fontconfig.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <tuple>
#include <unordered_map>

namespace vell {

namespace {

// Fonts and decoded images are shared by every window of the UI thread.
struct FontKey {
    // The resolved font file, not the family name: two families that fontconfig matches to one
    // file share a single open font for each size and style.
    std::string path;
    int size;
    int style;
    // Ordering by path, then size, then style lets FontKey serve as the key of the fonts map.
    bool operator<(const FontKey& o) const { return std::tie(path, size, style) < std::tie(o.path, o.size, o.style); }
};

// stamp and bytes are compared with the file on every load to spot a rewrite. generation is new on
// each load, and renderer texture caches compare it to learn that their texture is stale.
struct ImageEntry {
    std::filesystem::file_time_type stamp;
    std::uintmax_t bytes = 0;
    SDL_Surface* surface = nullptr;  // nullptr: the file could not be read
    std::uint64_t generation = 0;
};

// A font file mapped into memory once for all its sizes: FreeType then reads a glyph by
// copying it, not with a seek and a read of the file for each one.
struct FontFile {
    // data stays null when the file could not be mapped; OpenFontFile then opens the font by path
    // each time.
    void* data = nullptr;
    std::size_t size = 0;
};

// One instance per process, reached through Shared(). The lookup thread and the UI thread use its
// maps only in turns, because the UI thread joins the thread before it touches them.
struct Resources {
    std::map<std::string, std::string> fontPaths;  // family -> file
    std::map<FontKey, TTF_Font*> fonts;
    std::map<std::string, FontFile> fontFiles;  // path -> mapping, unmapped after its fonts close
    std::unordered_map<std::string, ImageEntry> images;
    // Starts at 1 because a new texture-cache slot holds generation 0, so a fresh slot never looks
    // current.
    std::uint64_t nextGeneration = 1;
    // These flags record that TTF_Init and FcInit succeeded, so that FreeResources shuts down only
    // what was started.
    bool ttfReady = false;
    bool fontconfigReady = false;
    // The font lookup started ahead of the first window (PrepareFonts). It fills fontPaths; the
    // UI thread joins it before it touches them.
    std::thread lookup;
    // Destroying a std::thread that is still joinable calls std::terminate, so a lookup still
    // running at exit is joined here.
    ~Resources() {
        if (lookup.joinable()) lookup.join();
    }
};

// A function-local static, constructed on first use.
Resources& Shared() {
    static Resources resources;
    return resources;
}

// After the join the thread is no longer joinable, so every later call returns at once.
void JoinLookup(Resources& res) {
    if (res.lookup.joinable()) res.lookup.join();
}

// A font file for the family that also has Chinese glyphs; fontconfig picks the nearest face
// when the family itself is missing (skins name Windows fonts).
std::string LookUpFontFile(Resources& res, const std::string& family) {
    // Failed lookups are cached too, as an empty path, so a family that matched nothing is not
    // asked for again.
    auto it = res.fontPaths.find(family);
    if (it != res.fontPaths.end()) return it->second;
    std::string path;
    // fontconfigReady marks that FcFini is due in FreeResources.
    if (FcInit()) {
        res.fontconfigReady = true;
        FcPattern* pattern = FcPatternCreate();
        // An empty family adds no family, so the match falls to fontconfig's default face;
        // OpenFontIn uses this as its last resort.
        if (!family.empty()) FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
        FcPatternAddString(pattern, FC_LANG, reinterpret_cast<const FcChar8*>("zh-cn"));
        FcPatternAddString(pattern, FC_FONTFORMAT, reinterpret_cast<const FcChar8*>("TrueType"));
        // Configuration and default substitutions fill in the pattern before matching, as
        // FcFontMatch expects.
        FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
        FcDefaultSubstitute(pattern);
        FcResult result;
        if (FcPattern* match = FcFontMatch(nullptr, pattern, &result)) {
            FcChar8* file = nullptr;
            // The string belongs to the match pattern, so it is copied into path before the match
            // is destroyed.
            if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch) path = reinterpret_cast<char*>(file);
            FcPatternDestroy(match);
        }
        FcPatternDestroy(pattern);
    }
    res.fontPaths[family] = path;
    return path;
}

// The font from its mapped file, or from the file itself when it cannot be mapped.
TTF_Font* OpenFontFile(Resources& res, const std::string& path, int size) {
    // One mapping per path, shared by every size and style opened from it.
    auto it = res.fontFiles.find(path);
    if (it == res.fontFiles.end()) {
        FontFile file;
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat st {};
        // Only regular, non-empty files are mapped. Otherwise an empty FontFile is stored all the
        // same, so the mapping is not attempted again.
        if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
            void* data = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
            if (data != MAP_FAILED) file = FontFile{data, static_cast<std::size_t>(st.st_size)};
        }
        // The descriptor can be closed as soon as the mapping exists; the mapping stays readable
        // until munmap in FreeResources.
        if (fd >= 0) ::close(fd);
        it = res.fontFiles.emplace(path, file).first;
    }
    if (!it->second.data) return TTF_OpenFont(path.c_str(), size);
    // The RWops reads straight from the mapping. Passing 1 makes SDL_ttf close the RWops together
    // with the font, while the mapping itself lives on until FreeResources.
    SDL_RWops* rw = SDL_RWFromConstMem(it->second.data, static_cast<int>(it->second.size));
    return rw ? TTF_OpenFontRW(rw, 1, size) : nullptr;
}

TTF_Font* OpenFontIn(Resources& res, const TFontInfo& info) {
    // Initialised lazily. A failure leaves ttfReady false, so the next call tries TTF_Init again.
    if (!res.ttfReady) {
        if (TTF_Init() != 0) return nullptr;
        res.ttfReady = true;
    }
    // When the named family yields no file, the default face is tried next; both results end up
    // cached in fontPaths.
    std::string path = LookUpFontFile(res, info.name);
    if (path.empty()) path = LookUpFontFile(res, "");
    if (path.empty()) return nullptr;
    int style = (info.bold ? TTF_STYLE_BOLD : 0) | (info.italic ? TTF_STYLE_ITALIC : 0);
    // The size is clamped to at least 1, so a size of 0 or below opens size 1.
    FontKey key{path, std::max(1, info.size), style};
    auto it = res.fonts.find(key);
    if (it != res.fonts.end()) return it->second;
    TTF_Font* font = OpenFontFile(res, path, key.size);
    if (font) {
        TTF_SetFontStyle(font, style);
        TTF_SetFontHinting(font, TTF_HINTING_LIGHT);
    }
    // A failed open is cached as nullptr, and that key is not retried until FreeResources.
    res.fonts[key] = font;
    return font;
}

// The UI thread's way to a font: after the fonts prepared ahead, which it then owns.
TTF_Font* OpenFont(const TFontInfo& info) {
    // The join comes first because the PrepareFonts thread may still be writing fonts, fontFiles
    // and fontPaths.
    auto& res = Shared();
    JoinLookup(res);
    return OpenFontIn(res, info);
}

// Backslashes become slashes, and an absolute name stays as it is. For example, "skin\bg.png" with
// folder "/res/" gives "/res/skin/bg.png", while "/tmp/x.png" is returned unchanged.
std::string ResolveImagePath(const std::string& file, const std::string& folder) {
    std::string name = file;
    std::replace(name.begin(), name.end(), '\\', '/');
    if (!name.empty() && name[0] == '/') return name;
    return (folder.empty() ? CPaintManagerUI::GetResourcePath() : folder) + name;
}

// The decoded image, reloaded when the file changed on disk (the picture panes rewrite the
// same temporary file).
const ImageEntry* LoadImageEntry(const std::string& path) {
    // A file that cannot be queried gets an empty stamp and size 0. Its failed entry then matches
    // on later calls and is reused until the file appears.
    auto& res = Shared();
    std::error_code ec;
    auto stamp = std::filesystem::last_write_time(path, ec);
    if (ec) stamp = {};
    auto bytes = std::filesystem::file_size(path, ec);
    if (ec) bytes = 0;
    auto it = res.images.find(path);
    if (it != res.images.end() && it->second.stamp == stamp && it->second.bytes == bytes) return &it->second;
    ImageEntry entry;
    entry.stamp = stamp;
    entry.bytes = bytes;
    // Each reload takes a new generation, even when decoding fails.
    entry.generation = res.nextGeneration++;
    if (auto image = Image::Load(path)) {
        // The pixels are copied row by row because the surface pitch may exceed width*4, while the
        // image rows are packed RGBA.
        SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, image->Width(), image->Height(), 32, SDL_PIXELFORMAT_RGBA32);
        if (s) {
            const auto& px = image->Pixels();
            for (int y = 0; y < image->Height(); ++y)
                std::memcpy(static_cast<std::uint8_t*>(s->pixels) + y * s->pitch, px.data() + y * image->Width() * 4,
                            image->Width() * 4);
            entry.surface = s;
        }
    }
    // The entry is replaced in place and its old surface freed first, so a pointer returned
    // earlier for this path now sees the new image.
    if (it != res.images.end()) {
        if (it->second.surface) SDL_FreeSurface(it->second.surface);
        it->second = entry;
        return &it->second;
    }
    // Elements of an unordered_map keep their address across a rehash, so the returned pointer
    // stays valid until the entry is erased.
    return &res.images.emplace(path, entry).first->second;
}

SDL_Rect ToSdl(const RECT& rc) { return SDL_Rect{rc.left, rc.top, rc.Width(), rc.Height()}; }

// Colours are 0xAARRGGBB. For example, 0x80FF0000 is red with alpha 128.
void SetColor(SDL_Renderer* r, DWORD color) {
    SDL_SetRenderDrawColor(r, (color >> 16) & 0xFF, (color >> 8) & 0xFF, color & 0xFF, (color >> 24) & 0xFF);
}

// Characters that may start a new line on their own (CJK and wide punctuation).
bool IsWideChar(std::uint32_t cp) { return cp >= 0x2E80; }

// A stretch of one line's text drawn in one font, colour and underline state; width is its pixel
// width from TTF_SizeUTF8.
struct Piece {
    std::string text;
    TTF_Font* font;
    TFontInfo info;
    DWORD color;
    bool underline;
    int width;
};

// width is kept equal to the sum of the pieces' widths.
struct Line {
    std::vector<Piece> pieces;
    int width = 0;
};

}  // namespace

// The font pointer stands for path, size and style together, because OpenFontIn hands out one
// pointer per FontKey.
struct TextKey {
    TTF_Font* font;
    DWORD color;
    std::string text;
    bool operator<(const TextKey& o) const { return std::tie(font, color, text) < std::tie(o.font, o.color, o.text); }
};

// Textures live with the renderer that made them.
struct RenderCaches {
    // Keyed by resolved path; each entry holds the image generation its texture was made from,
    // together with the texture.
    std::map<std::string, std::pair<std::uint64_t, SDL_Texture*>> images;
    std::map<TextKey, SDL_Texture*> texts;
};

// Keyed by renderer because a texture belongs to the renderer that created it; the destructor
// removes this renderer's entry.
static std::map<SDL_Renderer*, RenderCaches>& Caches() {
    static std::map<SDL_Renderer*, RenderCaches> caches;
    return caches;
}

// The base clip covers the whole target, and a null target gives an empty clip. Blend mode is set
// so that FillRect blends by alpha.
UIRender::UIRender(SDL_Surface* target) : target_(target), renderer_(SDL_CreateSoftwareRenderer(target)) {
    if (renderer_) SDL_SetRenderDrawBlendMode(renderer_, SDL_BLENDMODE_BLEND);
    clips_.push_back(RECT{0, 0, target ? target->w : 0, target ? target->h : 0});
}

// This renderer's textures are destroyed before the renderer itself.
UIRender::~UIRender() {
    if (!renderer_) return;
    auto it = Caches().find(renderer_);
    if (it != Caches().end()) {
        for (auto& [k, v] : it->second.images) SDL_DestroyTexture(v.second);
        for (auto& [k, v] : it->second.texts) SDL_DestroyTexture(v);
        Caches().erase(it);
    }
    SDL_DestroyRenderer(renderer_);
}

SDL_Renderer* UIRender::Renderer() const { return renderer_; }
SDL_Surface* UIRender::Target() const { return target_; }

static void ApplyClip(SDL_Renderer* r, const RECT& rc) {
    SDL_Rect clip = ToSdl(rc);
    SDL_RenderSetClipRect(r, &clip);
}

// For example, a current clip of {0,0,100,100} pushed with {50,50,200,200} becomes
// {50,50,100,100}.
void UIRender::PushClip(const RECT& rc) {
    RECT clip;
    IntersectRect(&clip, clips_.back(), rc);
    clips_.push_back(clip);
    if (renderer_) ApplyClip(renderer_, clip);
}

void UIRender::PopClip() {
    // The base clip is never popped, so extra pops leave it in force.
    if (clips_.size() > 1) clips_.pop_back();
    if (renderer_) ApplyClip(renderer_, clips_.back());
}

RECT UIRender::GetClip() const { return clips_.back(); }

void UIRender::FillRect(const RECT& rc, DWORD color) {
    // A colour with alpha byte 0 draws nothing. For example, 0x00FF0000 is skipped, not drawn as
    // opaque red.
    if (!renderer_ || clips_.back().IsEmpty() || rc.IsEmpty() || (color >> 24) == 0) return;
    SetColor(renderer_, color);
    SDL_Rect r = ToSdl(rc);
    SDL_RenderFillRect(renderer_, &r);
}

// The top and bottom bands take the full width; the side bands cover only the height between them,
// so no pixel is blended twice.
void UIRender::DrawBorder(const RECT& rc, int size, DWORD color) {
    if (size <= 0) return;
    FillRect(RECT{rc.left, rc.top, rc.right, rc.top + size}, color);
    FillRect(RECT{rc.left, rc.bottom - size, rc.right, rc.bottom}, color);
    FillRect(RECT{rc.left, rc.top + size, rc.left + size, rc.bottom - size}, color);
    FillRect(RECT{rc.right - size, rc.top + size, rc.right, rc.bottom - size}, color);
}

void UIRender::DrawRoundRect(const RECT& rc, int radius, DWORD fillColor) {
    // The radius is limited to half the smaller side. For example, a 40x10 box with radius 8 gets
    // radius 5.
    radius = std::min({radius, rc.Width() / 2, rc.Height() / 2});
    if (radius <= 0) {
        FillRect(rc, fillColor);
        return;
    }
    for (int dy = 0; dy < radius; ++dy) {
        // Width cut off each side on this row of the corner arc.
        double y = radius - dy - 0.5;
        // Each row is sampled at its pixel centre. With radius 4 on row 0, y is 3.5, the root of
        // 16-12.25 is 1.94, which rounds to 2, so cut is 2. On row 3, y is 0.5, the root rounds to
        // 4, and cut is 0.
        int cut = radius - static_cast<int>(std::sqrt(std::max(0.0, radius * radius - y * y)) + 0.5);
        FillRect(RECT{rc.left + cut, rc.top + dy, rc.right - cut, rc.top + dy + 1}, fillColor);
        FillRect(RECT{rc.left + cut, rc.bottom - dy - 1, rc.right - cut, rc.bottom - dy}, fillColor);
    }
    // The middle band fills the full width between the top and bottom corner rows.
    FillRect(RECT{rc.left, rc.top + radius, rc.right, rc.bottom - radius}, fillColor);
}

bool UIRender::DrawImage(const RECT& rc, const std::string& image) {
    auto desc = ParseImageDescription(image);
    if (!desc || !renderer_) return false;
    std::string path = ResolveImagePath(desc->file, resourceFolder_);
    const ImageEntry* entry = LoadImageEntry(path);
    if (!entry || !entry->surface) return false;
    // The image loaded, so the call reports success even though nothing is visible under an empty
    // clip.
    if (clips_.back().IsEmpty()) return true;
    auto& cache = Caches()[renderer_].images;
    auto& slot = cache[path];
    // The texture is rebuilt when the file was reloaded (a new generation) or when the last
    // creation failed.
    if (slot.first != entry->generation || !slot.second) {
        if (slot.second) SDL_DestroyTexture(slot.second);
        slot.second = SDL_CreateTextureFromSurface(renderer_, entry->surface);
        slot.first = entry->generation;
        if (slot.second) SDL_SetTextureBlendMode(slot.second, SDL_BLENDMODE_BLEND);
    }
    SDL_Texture* tex = slot.second;
    if (!tex) return false;
    int iw = entry->surface->w, ih = entry->surface->h;
    RECT src{0, 0, iw, ih};
    if (desc->source) {
        src = *desc->source;
        // The source is clamped to the image. For example, a right edge of 300 on a 256-wide image
        // becomes 256.
        src.right = std::min(src.right, iw);
        src.bottom = std::min(src.bottom, ih);
        if (src.IsEmpty()) return false;
    }
    RECT dst = rc;
    // Dest offsets are relative to rc's top-left corner.
    if (desc->dest)
        dst = RECT{rc.left + desc->dest->left, rc.top + desc->dest->top, rc.left + desc->dest->right,
                   rc.top + desc->dest->bottom};
    if (dst.IsEmpty()) return true;
    // fade sets the alpha of the whole image. It is reset to 255 afterwards so the shared cached
    // texture is not left faded for the next draw.
    SDL_SetTextureAlphaMod(tex, static_cast<Uint8>(desc->fade));
    const RECT& c = desc->corner;
    if (c.left == 0 && c.top == 0 && c.right == 0 && c.bottom == 0) {
        SDL_Rect s = ToSdl(src), d = ToSdl(dst);
        SDL_RenderCopy(renderer_, tex, &s, &d);
    } else {
        // Nine parts: the corners keep their size, the edges and middle stretch.
        int sx[4] = {src.left, src.left + c.left, src.right - c.right, src.right};
        int sy[4] = {src.top, src.top + c.top, src.bottom - c.bottom, src.bottom};
        int dx[4] = {dst.left, dst.left + c.left, dst.right - c.right, dst.right};
        int dy[4] = {dst.top, dst.top + c.top, dst.bottom - c.bottom, dst.bottom};
        for (int row = 0; row < 3; ++row)
            for (int col = 0; col < 3; ++col) {
                SDL_Rect s{sx[col], sy[row], sx[col + 1] - sx[col], sy[row + 1] - sy[row]};
                SDL_Rect d{dx[col], dy[row], dx[col + 1] - dx[col], dy[row + 1] - dy[row]};
                // Parts with no area are skipped, for example when the corners are larger than the
                // destination.
                if (s.w > 0 && s.h > 0 && d.w > 0 && d.h > 0) SDL_RenderCopy(renderer_, tex, &s, &d);
            }
    }
    SDL_SetTextureAlphaMod(tex, 255);
    return true;
}

SIZE UIRender::MeasureText(const TFontInfo& font, const std::string& text) {
    TTF_Font* f = OpenFont(font);
    if (!f) return SIZE{};
    // Empty text still has the height of one line, so an empty line keeps its place in a layout.
    if (text.empty()) return SIZE{0, TTF_FontLineSkip(f)};
    int w = 0, h = 0;
    TTF_SizeUTF8(f, text.c_str(), &w, &h);
    return SIZE{w, h};
}

int UIRender::LineHeight(const TFontInfo& font) {
    TTF_Font* f = OpenFont(font);
    // Without a font, the point size stands in for the line height.
    return f ? TTF_FontLineSkip(f) : font.size;
}

std::string UIRender::EllipsizeText(const TFontInfo& font, const std::string& text, int width) {
    if (MeasureText(font, text).cx <= width) return text;
    // starts holds the byte offset of each code point, so a cut never splits a UTF-8 sequence.
    std::vector<size_t> starts;
    for (size_t i = 0; i < text.size();) {
        starts.push_back(i);
        utf8::DecodeNext(text, i);
    }
    // Longest prefix that fits with the dots, found by halving.
    size_t n = starts.size();
    auto prefix = [&](size_t k) { return text.substr(0, k < n ? starts[k] : text.size()); };
    // hi is n-1 because the full text is already known not to fit. For example, "abcdef" with room
    // for "abc..." ends at lo 3. lo 0 returns just "...", even when the dots alone are wider than
    // width.
    size_t lo = 0, hi = n > 0 ? n - 1 : 0;
    while (lo < hi) {
        size_t mid = (lo + hi + 1) / 2;
        if (MeasureText(font, prefix(mid) + "...").cx <= width) lo = mid;
        else hi = mid - 1;
    }
    return prefix(lo) + "...";
}

namespace {

// Marks that Chinese typesetting keeps off the start of a line.
bool IsClosingPunctuation(std::uint32_t cp) {
    // Both full-width and ASCII closing marks are listed, searched as UTF-32 code points.
    static constexpr std::u32string_view kClosing = U"，。！？、；：）》」』】〉”’…—,.!?;:)";
    return kClosing.find(static_cast<char32_t>(cp)) != std::u32string_view::npos;
}

}  // namespace

void UIRender::DrawText(const RECT& rc, const std::string& text, const TFontInfo& font, DWORD color, UINT style,
                        bool showHtml) {
    if (!renderer_ || text.empty() || rc.IsEmpty()) return;
    RECT clip;
    // Nothing is drawn when rc lies wholly outside the current clip.
    if (!IntersectRect(&clip, clips_.back(), rc)) return;
    std::vector<TTextRun> runs;
    if (showHtml) {
        runs = ParseMarkup(text);
    } else {
        TTextRun run;
        run.text = text;
        runs.push_back(run);
    }
    // Wrapping needs DT_WORDBREAK without DT_SINGLELINE; every other style lays all text on one
    // line.
    bool wrap = (style & DT_WORDBREAK) && !(style & DT_SINGLELINE);
    int maxWidth = rc.Width();

    std::vector<Line> lines(1);
    // A piece with the same font, colour and underline as the line's last piece is merged into it.
    // The joined text is remeasured and the line width summed again; otherwise the piece is
    // appended.
    auto addPiece = [&](Line& line, const std::string& t, TTF_Font* f, const TFontInfo& info, DWORD c, bool u, int w) {
        if (!line.pieces.empty()) {
            Piece& last = line.pieces.back();
            if (last.font == f && last.color == c && last.underline == u) {
                last.text += t;
                last.width = 0;
                TTF_SizeUTF8(f, last.text.c_str(), &last.width, nullptr);
                line.width = 0;
                for (auto& p : line.pieces) line.width += p.width;
                return;
            }
        }
        line.pieces.push_back(Piece{t, f, info, c, u, w});
        line.width += w;
    };
    for (const TTextRun& run : runs) {
        TFontInfo info = font;
        // Markup can only add bold, italic or underline to the base font, never remove them.
        info.bold = info.bold || run.bold;
        info.italic = info.italic || run.italic;
        TTF_Font* f = OpenFont(info);
        // If any run's font cannot be opened, the whole draw is abandoned.
        if (!f) return;
        DWORD c = run.color.value_or(color);
        bool underline = font.underline || run.underline;
        if (run.newline && wrap) lines.emplace_back();
        // Tokens: a word with its trailing blanks, or one wide character, or a line break.
        size_t i = 0;
        const std::string& s = run.text;
        while (i < s.size()) {
            size_t start = i;
            std::uint32_t cp = utf8::DecodeNext(s, i);
            // Without wrapping, a newline is laid out as a single space.
            if (cp == '\n') {
                if (wrap) lines.emplace_back();
                else addPiece(lines.back(), " ", f, info, c, underline, MeasureText(info, " ").cx);
                continue;
            }
            if (cp == '\r') continue;
            if (IsWideChar(cp)) {
                // Closing punctuation never begins a line: it travels with the character before it.
                while (i < s.size()) {
                    size_t j = i;
                    if (!IsClosingPunctuation(utf8::DecodeNext(s, j))) break;
                    i = j;
                }
            } else {
                // A narrow token runs through its letters and then through its trailing spaces.
                // Once cp becomes a space, the next non-space ends the token, so "ab  cd" gives
                // "ab  " and "cd". A wide character or a newline also ends it.
                while (i < s.size()) {
                    size_t j = i;
                    std::uint32_t next = utf8::DecodeNext(s, j);
                    if (IsWideChar(next) || next == '\n' || (cp == ' ' && next != ' ')) break;
                    if (next == ' ') cp = ' ';
                    i = j;
                }
            }
            std::string token = s.substr(start, i - start);
            int w = 0;
            TTF_SizeUTF8(f, token.c_str(), &w, nullptr);
            // This handles a token wider than the entire line.
            if (wrap && w > maxWidth && maxWidth > 0) {
                // A word wider than the whole line (a long path) breaks between its characters,
                // on lines of its own.
                if (lines.back().width > 0) lines.emplace_back();
                std::string chunk;
                int chunkWidth = 0;
                for (size_t k = 0; k < token.size();) {
                    size_t next = k;
                    utf8::DecodeNext(token, next);
                    std::string longer = chunk + token.substr(k, next - k);
                    int longerWidth = 0;
                    TTF_SizeUTF8(f, longer.c_str(), &longerWidth, nullptr);
                    // A chunk is closed when the next character would overflow the line. A single
                    // character wider than the line still goes onto a line by itself.
                    if (!chunk.empty() && longerWidth > maxWidth) {
                        addPiece(lines.back(), chunk, f, info, c, underline, chunkWidth);
                        lines.emplace_back();
                        longer = token.substr(k, next - k);
                        TTF_SizeUTF8(f, longer.c_str(), &longerWidth, nullptr);
                    }
                    chunk = longer;
                    chunkWidth = longerWidth;
                    k = next;
                }
                if (!chunk.empty()) addPiece(lines.back(), chunk, f, info, c, underline, chunkWidth);
                continue;
            }
            // An ordinary wrap moves the token to a new line when it would overflow a line that
            // already holds something.
            if (wrap && lines.back().width > 0 && lines.back().width + w > maxWidth) {
                lines.emplace_back();
                // A line never starts with the blanks that ended the previous one.
                size_t b = token.find_first_not_of(' ');
                // A token of blanks only is dropped at the break.
                if (b == std::string::npos) continue;
                token = token.substr(b);
                TTF_SizeUTF8(f, token.c_str(), &w, nullptr);
            }
            addPiece(lines.back(), token, f, info, c, underline, w);
        }
    }
    if (!wrap && (style & DT_END_ELLIPSIS) && lines[0].width > maxWidth && !lines[0].pieces.empty()) {
        // Keep whole pieces while they fit, then cut the first that does not.
        Line cut;
        // The dots are measured in the first piece's font, whatever the font of the piece they end
        // up following.
        int dots = MeasureText(lines[0].pieces.front().info, "...").cx;
        for (Piece& p : lines[0].pieces) {
            if (cut.width + p.width + dots <= maxWidth) {
                cut.pieces.push_back(p);
                cut.width += p.width;
                continue;
            }
            // The first piece that does not fit is shortened to the remaining width, and every
            // piece after it is dropped.
            std::string shortened = EllipsizeText(p.info, p.text, maxWidth - cut.width);
            int w = MeasureText(p.info, shortened).cx;
            cut.pieces.push_back(Piece{shortened, p.font, p.info, p.color, p.underline, w});
            cut.width += w;
            break;
        }
        lines[0] = cut;
    }

    int lineHeight = LineHeight(font);
    // Every line uses the base font's line height, whatever fonts its pieces use. With DT_VCENTER,
    // odd leftovers round toward the top.
    int total = lineHeight * static_cast<int>(lines.size());
    int y = rc.top;
    if (style & DT_VCENTER) y = rc.top + (rc.Height() - total) / 2;
    else if (style & DT_BOTTOM) y = rc.bottom - total;

    // rc is pushed as a clip so that glyphs wider than their piece cannot spill outside rc.
    PushClip(rc);
    auto& texts = Caches()[renderer_].texts;
    // Above 2048 entries, the text cache is emptied whole rather than trimmed entry by entry.
    if (texts.size() > 2048) {
        for (auto& [k, v] : texts) SDL_DestroyTexture(v);
        texts.clear();
    }
    for (Line& line : lines) {
        int x = rc.left;
        if (style & DT_CENTER) x = rc.left + (rc.Width() - line.width) / 2;
        else if (style & DT_RIGHT) x = rc.right - line.width;
        // Lines outside the clip are not drawn but still advance y.
        if (y + lineHeight > clip.top && y < clip.bottom) {
            for (Piece& p : line.pieces) {
                if (x < clip.right && x + p.width > clip.left && !p.text.empty()) {
                    // The alpha is forced opaque in the key, so colours that differ only in alpha
                    // share one texture; alpha is applied at draw time through the alpha mod.
                    TextKey key{p.font, p.color | 0xFF000000u, p.text};
                    SDL_Texture*& tex = texts[key];
                    if (!tex) {
                        SDL_Color col{static_cast<Uint8>((p.color >> 16) & 0xFF),
                                      static_cast<Uint8>((p.color >> 8) & 0xFF), static_cast<Uint8>(p.color & 0xFF),
                                      255};
                        if (SDL_Surface* s = TTF_RenderUTF8_Blended(p.font, p.text.c_str(), col)) {
                            tex = SDL_CreateTextureFromSurface(renderer_, s);
                            SDL_FreeSurface(s);
                        }
                    }
                    if (tex) {
                        int tw = 0, th = 0;
                        SDL_QueryTexture(tex, nullptr, nullptr, &tw, &th);
                        // For text, alpha 0 counts as opaque, unlike FillRect.
                        SDL_SetTextureAlphaMod(tex, static_cast<Uint8>((p.color >> 24) == 0 ? 255 : (p.color >> 24)));
                        // The rendered text is centred vertically within the line height.
                        SDL_Rect d{x, y + (lineHeight - th) / 2, tw, th};
                        SDL_RenderCopy(renderer_, tex, nullptr, &d);
                    }
                    if (p.underline) {
                        // The underline is one pixel tall, two pixels below the ascent, drawn with
                        // FillRect and so skipped for a colour with alpha 0.
                        int base = y + TTF_FontAscent(p.font) + 2;
                        FillRect(RECT{x, base, x + p.width, base + 1}, p.color);
                    }
                }
                x += p.width;
            }
        }
        y += lineHeight;
    }
    PopClip();
}

void UIRender::PrepareFonts(const std::vector<TFontInfo>& fonts) {
    auto& res = Shared();
    // The lookup runs once. It is skipped while a thread exists, and after a join because
    // fontconfigReady is then set, until FreeResources clears that flag.
    if (res.lookup.joinable() || res.fontconfigReady) return;
    try {
        // res is a static object, so a reference is enough for it; fonts is copied because the
        // caller's vector may be gone before the thread runs.
        res.lookup = std::thread([&res, fonts] {
            for (const TFontInfo& info : fonts) {
                // A first glyph makes FreeType's auto-hinter study the face.
                int width = 0;
                // This writes fontPaths, fontFiles and fonts; the UI thread reads them only after
                // JoinLookup.
                if (TTF_Font* font = OpenFontIn(res, info)) TTF_SizeUTF8(font, "登录 Vellstream", &width, nullptr);
            }
        });
    } catch (const std::system_error&) {
        // The first text looks the fonts up itself.
    }
}

void UIRender::FreeResources() {
    auto& res = Shared();
    // The lookup is joined so its thread is not writing while everything is freed.
    JoinLookup(res);
    for (auto& [k, v] : res.images)
        if (v.surface) SDL_FreeSurface(v.surface);
    res.images.clear();
    // Fonts are closed before their files are unmapped because open fonts read from the mapping,
    // and TTF_Quit comes only after every font is closed.
    for (auto& [k, v] : res.fonts)
        if (v) TTF_CloseFont(v);
    res.fonts.clear();
    for (auto& [path, file] : res.fontFiles)
        if (file.data) ::munmap(file.data, file.size);
    res.fontFiles.clear();
    // fontPaths is cleared so that families are looked up again after skin files change.
    res.fontPaths.clear();
    if (res.ttfReady) {
        TTF_Quit();
        res.ttfReady = false;
    }
    // Only the font lookup uses fontconfig, so its configuration can go with the fonts.
    if (res.fontconfigReady) {
        FcFini();
        res.fontconfigReady = false;
    }
}

}  // namespace vell
