#pragma once
// Still images: load JPEG, PNG, GIF and BMP; save as PNG, JPEG or BMP by the file extension.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

namespace vell {

class Image {
public:
    static std::optional<Image> Load(const std::filesystem::path& path);
    static std::optional<Image> LoadFromMemory(const void* data, std::size_t size);
    // Width and height from the file's header alone, without decoding the pixels; nullopt when
    // it is no image of a known format.
    static std::optional<std::pair<int, int>> ReadSize(const std::filesystem::path& path);
    // Pixels are RGBA, row by row.
    Image(int width, int height, std::vector<std::uint8_t> rgba);

    int Width() const { return width_; }
    int Height() const { return height_; }
    const std::vector<std::uint8_t>& Pixels() const { return rgba_; }

    // The format follows the extension (.png, .jpg/.jpeg, .bmp, case ignored); any other
    // extension fails. Writes through a temporary file, so a failed save leaves nothing behind.
    bool Save(const std::filesystem::path& path) const;

private:
    int width_;
    int height_;
    std::vector<std::uint8_t> rgba_;
};

}  // namespace vell
