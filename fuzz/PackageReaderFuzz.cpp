// Feeds the package document reader with arbitrary bytes as content.opf of an unpacked book
// whose other files are fixed and well-formed: the book record is read, the cover repair
// rewrites the document, and the record is read again from what it wrote.
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "book/BookInfo.h"
#include "book/PackageReader.h"
#include "book/ThreadGetBookInfo.h"
#include "book/XmlFile.h"

using namespace vell;

namespace {

const char kNcx[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><ncx><navMap><navPoint><navLabel><text>A</text></navLabel>"
    "<content src=\"a.xhtml\"/></navPoint></navMap></ncx>";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string& root = fuzz::ScratchRoot();
    const std::string folder = root + "/book";
    const std::string opf = folder + "/OEBPS/content.opf";
    RemoveTree(folder);
    CreateFolders(folder + "/OEBPS");
    SaveFile(opf, std::string(reinterpret_cast<const char*>(data), size));
    SaveFile(folder + "/OEBPS/toc.ncx", kNcx);

    TiXmlDocument doc;
    if (LoadXmlFile(doc, opf)) fuzz::CheckTreeWithinLimit(doc, "content.opf");
    BookInfo info;
    ReadBookInfo("OEBPS/content.opf", folder + "/book.epub", folder, info);
    ThreadGetBookInfo::ModifyOpfFile(opf, folder);
    ReadBookInfo("OEBPS/content.opf", folder + "/book.epub", folder, info);
    fuzz::CheckNothingEscaped({"book"});
    return 0;
}
