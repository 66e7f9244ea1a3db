#pragma once
// Reading the book record from the package document (OPF) and its table of contents.
#include <string>

#include "BookInfo.h"

namespace vell {

// Fills `info` with cover path, title, author, size, description and the chapter titles.
// `rootfilePath` is relative to `unpackFolder`; the size is that of the EPUB file at
// `epubPath`. 0 when the package document and the NCX file were read, else -1 with `info`
// filled as far as it got. Texts are UTF-8.
int ReadBookInfo(const std::string& rootfilePath, const std::string& epubPath, const std::string& unpackFolder,
                 BookInfo& info);

}  // namespace vell
