#pragma once
// The book record: an ordered list of texts that its consumers address by position.
#include <string>
#include <vector>

namespace vell {

using BookInfo = std::vector<std::string>;

enum BookInfoEntry : std::size_t {
    kBookCover = 0,        // path of the cover image in the unpack folder, or empty
    kBookTitle = 1,
    kBookAuthor = 2,
    kBookSize = 3,         // size of the EPUB file in bytes, decimal
    kBookDescription = 4,
    kBookFirstChapter = 5, // chapter titles from here on, in reading order
};

}  // namespace vell
