#pragma once
// A custom cover for an unpacked book. A picture in a format we write (PNG, JPEG, BMP) is
// written over the cover file; for any other cover (GIF, WebP, SVG) it is written as a PNG
// beside the old file, and the book is pointed at it: the package document's cover item
// (href and media-type) and the cover page's picture reference name the new file. The old
// file stays, as other pages may still show it.
#include <string>
#include <string_view>

#include "BookLayout.h"

namespace vell {

class Image;

// Whether Image::Save writes a file of this name (by its extension, case ignored).
bool CoverFormatWritable(std::string_view coverPath);

// A path inside the book for a PNG beside `coverPath` (a path inside the book): the cover's
// stem with ".png", else "-1.png", "-2.png", ..., the first name that no file of that folder
// and no manifest item has, whatever the case.
std::string FreePngBeside(const std::string& unpackFolder, const BookLayout& layout, const std::string& coverPath);

// Points the book's cover at `newCover`, a file inside the book that is written already: the
// cover item as the layout declares it (coverSource) gets its href and the media type
// "image/png", and in the cover page every img src and svg image href that named the old cover
// names the new one. On success the layout follows (coverImagePath and the manifest item).
// 0, or -1 with the reason in *why; on failure the package document and the page are as they were.
int PointCoverAt(const std::string& unpackFolder, BookLayout& layout, const std::string& newCover,
                 std::string* why = nullptr);

struct CustomCover {
    bool ok = false;
    std::string file;  // the cover file now: the unpack folder's path of the written picture
    std::string why;
};
// Writes `picture` as the book's cover. `recordCover` is the book record's cover entry, used
// when the layout declares none and it lies inside the unpack folder. A written-over cover keeps
// its name; otherwise the PNG beside it is removed again when the book cannot be pointed at it.
CustomCover WriteCustomCover(const std::string& unpackFolder, BookLayout& layout, const std::string& recordCover,
                             const Image& picture);

}  // namespace vell
