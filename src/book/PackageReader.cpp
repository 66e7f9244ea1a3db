/*
 * Builds a book's record from the layout ReadBookLayout gives: title, author, description, the
 * EPUB's byte size (0 when unknown) and a cover path, then the chapter titles when the layout was
 * read.
 */
#include "PackageReader.h"

#include "CoverImage.h"
#include "platform/FileSystem.h"
#include "platform/Folders.h"

namespace vell {

int ReadBookInfo(const std::string& rootfilePath, const std::string& epubPath, const std::string& unpackFolder,
                 BookInfo& info, BookLayout* layoutOut) {
    // Resets the record to its fixed fields only, so the chapter titles appended below start at
    // index kBookFirstChapter.
    info.assign(kBookFirstChapter, std::string());
    BookLayout layout;
    int rc = ReadBookLayout(unpackFolder, rootfilePath, layout);
    info[kBookTitle] = layout.title;
    info[kBookAuthor] = layout.author;
    info[kBookDescription] = layout.description;
    info[kBookSize] = std::to_string(FileSize(epubPath).value_or(0));
    if (!layout.coverImagePath.empty()) {
        // A declared cover that cannot be shown (SVG, WebP) stays the book's; the record shows
        // the default picture instead.
        std::string cover = unpackFolder + "/" + layout.coverImagePath;
        // A cover file that is missing keeps its path; only one that exists but fails to load is
        // swapped for the default.
        info[kBookCover] = !Exists(cover) || CoverImageLoads(cover)
                               ? cover
                               : (ResourceFolder() / "Resource" / "defaultCover.jpg").string();
    }
    if (rc == 0) {
        for (const auto& chapter : layout.chapters) info.push_back(chapter.title);
    }
    // Moved out last, after its fields were copied into the record.
    if (layoutOut) *layoutOut = std::move(layout);
    return rc;
}

}  // namespace vell
