// Feeds the table of contents (NCX) reader with arbitrary bytes. The first byte chooses the
// guide references the reader leaves out; the rest is the NCX file.
#include <cstdint>
#include <set>
#include <string>

#include "FuzzSupport.h"
#include "book/BookInfo.h"
#include "book/TocReader.h"
#include "book/XmlFile.h"

using namespace vell;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::string& root = fuzz::ScratchRoot();
    const std::string ncx = root + "/toc.ncx";
    SaveFile(ncx, std::string(reinterpret_cast<const char*>(data) + 1, size - 1));

    TiXmlDocument doc;
    if (LoadXmlFile(doc, ncx)) fuzz::CheckTreeWithinLimit(doc, "toc.ncx");
    std::set<std::string> guide;
    if (data[0] & 1) guide.insert("a.xhtml");
    if (data[0] & 2) guide.insert("");
    BookInfo info(kBookFirstChapter);
    ReadTableOfContents(ncx, guide, info);
    DeleteFileAt(ncx);
    fuzz::CheckNothingEscaped({});
    return 0;
}
