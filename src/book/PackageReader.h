#pragma once
// Reading the book record from the package document (OPF) and its table of contents.
#include <string>

#include "BookInfo.h"
#include "BookLayout.h"

namespace vell {

// Fills `info` with cover path, title, author, size, description and the chapter titles, from
// the book's layout (ReadBookLayout), which goes to *layout when given. `rootfilePath` is
// relative to `unpackFolder`; the size is that of the EPUB file at `epubPath`. 0 when the
// package document and a table of contents were read, else -1 with `info` filled as far as it
// got. Texts are UTF-8. A declared cover that cannot be shown gives the default cover's path.
int ReadBookInfo(const std::string& rootfilePath, const std::string& epubPath, const std::string& unpackFolder,
                 BookInfo& info, BookLayout* layout = nullptr);

}  // namespace vell
