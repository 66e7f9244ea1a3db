#include "CoverImage.h"

#include <stb/stb_image.h>

#include <cstdint>

#include "platform/FileSystem.h"
#include "platform/Image.h"

namespace vell {
namespace {

// The picture budget of the cover check: a larger file is not read into memory at all.
constexpr std::uint64_t kMaxCoverFileBytes = 64ULL << 20;

}  // namespace

bool CoverImageLoads(const std::string& path) {
    constexpr long long kMaxDecodedPixels = 16ll << 20;
    int w = 0, h = 0, channels = 0;
    if (IsFolder(path)) return false;
    // A cover this large is no cover; the default one takes its place.
    if (auto size = FileSize(path); !size || *size > kMaxCoverFileBytes) return false;
    if (!stbi_info(path.c_str(), &w, &h, &channels)) return false;
    if (static_cast<long long>(w) * h > kMaxDecodedPixels) return true;
    return Image::Load(path).has_value();
}

}  // namespace vell
