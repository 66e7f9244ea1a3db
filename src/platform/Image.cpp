/*
 * Decodes images through stb_image into RGBA pixel vectors and encodes them back through
 * stb_image_write. Loading reads the whole file with LoadFile and hands the bytes to the in-memory
 * decoder. Saving encodes into a string through a callback and only then writes it with SaveFile,
 * so no file is touched when encoding fails.
 */
#include "Image.h"

#include <algorithm>
#include <cctype>
#include <stb/stb_image.h>
#include <stb/stb_image_write.h>
#include <string>

#include "FileSystem.h"

namespace vell {

namespace {

// A null buffer means decoding failed; otherwise the w*h*4 bytes are copied into a vector the
// Image owns and the stb buffer is freed.
std::optional<Image> FromStb(unsigned char* pixels, int w, int h) {
    if (!pixels) return std::nullopt;
    std::vector<std::uint8_t> rgba(pixels, pixels + static_cast<std::size_t>(w) * h * 4);
    stbi_image_free(pixels);
    return Image(w, h, std::move(rgba));
}

// stb's write callback: each chunk is appended to the std::string passed as context.
void AppendToString(void* context, void* data, int size) {
    static_cast<std::string*>(context)->append(static_cast<const char*>(data),
                                               static_cast<std::size_t>(size));
}

}  // namespace

Image::Image(int width, int height, std::vector<std::uint8_t> rgba)
    : width_(width), height_(height), rgba_(std::move(rgba)) {}

std::optional<Image> Image::Load(const std::filesystem::path& path) {
    auto bytes = LoadFile(path);
    if (!bytes) return std::nullopt;
    return LoadFromMemory(bytes->data(), bytes->size());
}

std::optional<std::pair<int, int>> Image::ReadSize(const std::filesystem::path& path) {
    auto bytes = LoadFile(path);
    // stb takes the length as an int, so empty input and input above INT32_MAX are refused before
    // the cast.
    if (!bytes || bytes->empty() || bytes->size() > static_cast<std::size_t>(INT32_MAX)) return std::nullopt;
    int w = 0, h = 0, channels = 0;
    if (!stbi_info_from_memory(reinterpret_cast<const stbi_uc*>(bytes->data()), static_cast<int>(bytes->size()), &w, &h,
                               &channels) ||
        w <= 0 || h <= 0)
        return std::nullopt;
    return std::pair{w, h};
}

std::optional<Image> Image::LoadFromMemory(const void* data, std::size_t size) {
    if (size == 0 || size > static_cast<std::size_t>(INT32_MAX)) return std::nullopt;
    int w = 0, h = 0, channels = 0;
    // Asking for 4 channels makes stb convert any source to RGBA, whatever `channels` reports.
    unsigned char* pixels = stbi_load_from_memory(static_cast<const stbi_uc*>(data),
                                                  static_cast<int>(size), &w, &h, &channels, 4);
    return FromStb(pixels, w, h);
}

bool Image::Save(const std::filesystem::path& path) const {
    std::string ext = path.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    std::string out;
    int ok = 0;
    if (ext == ".png")
        ok = stbi_write_png_to_func(AppendToString, &out, width_, height_, 4, rgba_.data(), width_ * 4);
    else if (ext == ".jpg" || ext == ".jpeg")
        ok = stbi_write_jpg_to_func(AppendToString, &out, width_, height_, 4, rgba_.data(), 92);
    else if (ext == ".bmp")
        ok = stbi_write_bmp_to_func(AppendToString, &out, width_, height_, 4, rgba_.data());
    if (!ok) return false;
    return SaveFile(path, out);
}

}  // namespace vell
