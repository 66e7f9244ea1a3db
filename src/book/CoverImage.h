#pragma once
// Whether a book's cover picture can be shown.
#include <string>

namespace vell {

// True when the file is a picture the platform loader decodes (JPEG, PNG, GIF, BMP). Pictures
// too large to decode within a modest memory budget are judged by their header alone; a file
// above 64 MiB, an empty, missing or undecodable one (SVG, WebP) is false.
bool CoverImageLoads(const std::string& path);

}  // namespace vell
