// Feeds the package, contents and container readers (and the unpacker) with arbitrary bytes.
// The first byte chooses which file the rest of the input becomes; the other files of the
// book are fixed and well-formed.
#include <cstdint>
#include <string>

#include "book/BookInfo.h"
#include "book/EpubContainer.h"
#include "book/PackageReader.h"
#include "book/ThreadGetBookInfo.h"
#include "book/XmlFile.h"
#include "FuzzSupport.h"
#include "platform/FileSystem.h"

using namespace vell;
using vell::fuzz::CheckNothingEscaped;

namespace {

// Points the rootfile at OEBPS/content.opf, one of the two folders made for each input.
const char kContainer[] =
    "<?xml version=\"1.0\"?><container><rootfiles><rootfile full-path=\"OEBPS/content.opf\"/></rootfiles></container>";
// Lists a table of contents and a cover image item, so the cover repair has an entry to act on.
const char kOpf[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?><package><metadata><dc:title>T</dc:title></metadata>"
    "<manifest><item id=\"ncx\" href=\"toc.ncx\"/><item id=\"cover-image\" href=\"c.jpg\"/></manifest>"
    "<spine toc=\"ncx\"/><guide><reference href=\"c.xhtml\"/></guide></package>";
// A nested navPoint with a fragment link, so a well-formed NCX still exercises the nesting.
const char kNcx[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><ncx><navMap><navPoint><navLabel><text>A</text></navLabel>"
    "<content src=\"a.xhtml\"/><navPoint><content src=\"a.xhtml#1\"/></navPoint></navPoint></navMap></ncx>";

// Reads the book in the order the program does: mimetype, rootfile path, record, cover repair,
// then the record again.
void ReadBook(const std::string& folder) {
    CheckMimetype(folder);
    std::string rootfile;
    // When the container is the fuzzed file the path can stay empty, which the loop below skips.
    ReadRootfilePath(folder, rootfile);
    BookInfo info;
    ReadBookInfo(rootfile, folder + "/book.epub", folder, info);
    ThreadGetBookInfo::AddCoverIfNeeded(folder);
    // Once more on what the repair wrote.
    ReadBookInfo(rootfile, folder + "/book.epub", folder, info);
    // After the repair each file is loaded again and its tree depth checked against the guard's
    // limit.
    for (std::string file : {std::string("META-INF/container.xml"), rootfile, std::string("OEBPS/toc.ncx")}) {
        TiXmlDocument doc;
        if (!file.empty() && LoadXmlFile(doc, folder + "/" + file)) fuzz::CheckTreeWithinLimit(doc, file.c_str());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The first byte is the selector, so an empty input has nothing to feed.
    if (size < 1) return 0;
    const std::string& root = fuzz::ScratchRoot();
    std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::string folder = root + "/book";
    // Each input starts from an empty book folder, so nothing from an earlier input affects this
    // one.
    RemoveTree(folder);
    CreateFolders(folder + "/META-INF");
    CreateFolders(folder + "/OEBPS");
    // Selector modulo 4: 0 fuzzes content.opf, 1 toc.ncx, 2 container.xml, 3 the whole archive.
    switch (data[0] % 4) {
    case 0:
        SaveFile(folder + "/META-INF/container.xml", kContainer);
        SaveFile(folder + "/OEBPS/content.opf", body);
        SaveFile(folder + "/OEBPS/toc.ncx", kNcx);
        break;
    case 1:
        SaveFile(folder + "/META-INF/container.xml", kContainer);
        SaveFile(folder + "/OEBPS/content.opf", kOpf);
        SaveFile(folder + "/OEBPS/toc.ncx", body);
        break;
    case 2:
        SaveFile(folder + "/META-INF/container.xml", body);
        SaveFile(folder + "/OEBPS/content.opf", kOpf);
        SaveFile(folder + "/OEBPS/toc.ncx", kNcx);
        break;
    case 3: {
        // The body is written as a packed book and unpacked wherever UnpackEpub chooses; the
        // folder it reports is read like the others.
        SaveFile(root + "/book.epub", body);
        std::string unpacked;
        UnpackEpub(root + "/book.epub", unpacked);
        ReadBook(unpacked);
        // Removes the unpacked folder before the check, which accepts no leftovers in the
        // process's temporary folder.
        RemoveTree(unpacked);
        CheckNothingEscaped({"book", "book.epub"});
        return 0;
    }
    }
    ReadBook(folder);
    CheckNothingEscaped({"book", "book.epub"});
    return 0;
}
