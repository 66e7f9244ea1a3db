// A custom cover for an unpacked book: written over a cover we can write, else a PNG beside
// it that the package document and the cover page are pointed at, for each of the three ways a
// book declares its cover.
#include "book/CoverReplacement.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "book/BookLayout.h"
#include "platform/FileSystem.h"
#include "platform/Image.h"
#include "support/book/LockChecks.h"
#include "support/platform/TempDir.h"

using namespace vell;
using vell::test::ReadFile;
using vell::test::TempDir;
using vell::test::WriteFile;
namespace fs = std::filesystem;

namespace {

// Four bytes a pixel, each set to 120, so Picture(30, 40) carries 4800 bytes; the tests look only
// at its width and at whether the written file loads back as an image.
Image Picture(int w, int h) { return Image(w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w * h * 4), 120)); }

// Points at OEBPS/content.opf, the same path each test hands to ReadBookLayout, so every book here
// keeps its package document and pages under OEBPS.
std::string Container() {
    return "<?xml version=\"1.0\"?><container xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\" "
           "version=\"1.0\"><rootfiles><rootfile full-path=\"OEBPS/content.opf\" "
           "media-type=\"application/oebps-package+xml\"/></rootfiles></container>";
}

// The cover page's manifest href is the literal text PAGE, which each caller swaps for the page
// path with replace(find("PAGE"), 4, ...) before writing. The spine reads the cover page first and
// then ch1, and the guide's content is left to the caller.
std::string Package(const std::string& version, const std::string& metadata, const std::string& manifest,
                    const std::string& guide) {
    // The title is not ASCII, so the byte-for-byte comparison of the package document after a
    // write-over also covers text outside ASCII.
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<package xmlns=\"http://www.idpf.org/2007/opf\" version=\"" +
           version +
           "\" unique-identifier=\"id\">\n<metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\">"
           "<dc:title>封面书</dc:title>" +
           metadata + "</metadata>\n<manifest>" + manifest +
           "<item id=\"ch1\" href=\"ch1.xhtml\" media-type=\"application/xhtml+xml\"/>"
           "<item id=\"cover\" href=\"" +
           "PAGE" +
           "\" media-type=\"application/xhtml+xml\"/></manifest>\n"
           "<spine><itemref idref=\"cover\"/><itemref idref=\"ch1\"/></spine>\n<guide>" +
           guide + "</guide>\n</package>\n";
}

// Declares the xlink namespace so the svg image's xlink:href in the EPUB 2 case is well formed.
// Pages are later compared whole against Page(...), so only the body may differ.
std::string Page(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<html xmlns=\"http://www.w3.org/1999/xhtml\" "
           "xmlns:xlink=\"http://www.w3.org/1999/xlink\"><head><title>封面</title></head><body>" +
           body + "</body></html>\n";
}

// One way of declaring a cover: what to put in the book, the CoverSource that ReadBookLayout must
// find, and what the files must hold after the new cover is written.
struct Declared {
    const char* what;
    // The declaration ReadBookLayout must report both before the write and when the book is read
    // again.
    CoverSource source;
    // Handed to Package: metadata carries the EPUB 2 meta, and manifest carries the cover
    // picture's item.
    std::string version, metadata, manifest;
    std::string pagePath;  // inside OEBPS
    // pageBody is written to the cover page. pageBodyAfter is the whole body expected after the
    // write, so any reference other than the cover's must come through unchanged.
    std::string pageBody, pageBodyAfter;
    // The first entry must be the path read as the cover. Every entry is written with its own text
    // and must keep it.
    std::vector<std::string> cover;  // the old cover and other pictures, inside OEBPS
    std::string newCover;            // inside OEBPS
    // Percent-encoded where the file name has a blank: the file cover art.png is named
    // cover%20art.png.
    std::string newHref;             // in the package document
};

}  // namespace

// Judged by the extension of the last path step, without regard to case: a.png/cover and
// cover.png.gif are refused, while c.Bmp is accepted.
TEST(CoverReplacement, OnlyPngJpegAndBmpAreWrittenOver) {
    for (const char* yes : {"a/cover.png", "cover.JPG", "c.jpeg", "c.Bmp"})
        EXPECT_TRUE(CoverFormatWritable(yes)) << yes;
    for (const char* no : {"cover.gif", "cover.webp", "cover.svg", "cover", "a.png/cover", "cover.png.gif"})
        EXPECT_FALSE(CoverFormatWritable(no)) << no;
}

// Each declaration is pointed at the PNG beside the old cover; the old file and every other
// reference stay as they were.
TEST(CoverReplacement, ACoverWeCannotWriteGetsAPngBesideItThatTheBookNames) {
    // The cases cover ManifestId, MetaCover and Properties in turn. In the first, the img inside
    // an HTML comment and the one for other.gif stay as they were. In the second, Images/cover.PNG
    // already exists, so Images/Cover.png counts as taken despite the different case, and the new
    // file becomes Cover-1.png. In the third, both the ./ form and the &#37; entity form of the
    // reference resolve to the cover and are rewritten, each keeping its own quote character.
    const Declared cases[] = {
        {"the id cover-image, an img in the guide's cover page",
         CoverSource::ManifestId,
         "2.0",
         "",
         "<item id=\"cover-image\" href=\"images/cover.gif\" media-type=\"image/gif\"/>",
         "cover.xhtml",
         "<!-- was -> <img src=\"images/cover.gif\"/> --><div><img alt=\"x\" src=\"images/cover.gif\" /></div>"
         "<p><img src=\"images/other.gif\"/></p>",
         "<!-- was -> <img src=\"images/cover.gif\"/> --><div><img alt=\"x\" src=\"images/cover.png\" /></div>"
         "<p><img src=\"images/other.gif\"/></p>",
         {"images/cover.gif", "images/other.gif"},
         "images/cover.png",
         "images/cover.png"},
        {"the EPUB 2 meta, an svg image; a PNG of that name in another case is there already",
         CoverSource::MetaCover,
         "2.0",
         "<meta name=\"cover\" content=\"img1\"/>",
         "<item id=\"img1\" href=\"Images/Cover.GIF\" media-type=\"image/gif\"/>",
         "Text/cover.xhtml",
         "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 3 4\"><image width=\"3\" height=\"4\" "
         "xlink:href=\"../Images/Cover.GIF\"/></svg>",
         "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 3 4\"><image width=\"3\" height=\"4\" "
         "xlink:href=\"../Images/Cover-1.png\"/></svg>",
         {"Images/Cover.GIF", "Images/cover.PNG"},
         "Images/Cover-1.png",
         "Images/Cover-1.png"},
        {"the EPUB 3 property, a name with a blank, single quotes and an entity in the page",
         CoverSource::Properties,
         "3.0",
         "",
         "<item id=\"art\" properties=\"cover-image\" href=\"cover%20art.webp\" media-type=\"image/webp\"/>",
         "cover.xhtml",
         "<img src='./cover%20art.webp' alt='a &amp; b'/><img src=\"cover&#37;20art.webp\"/>",
         "<img src='cover%20art.png' alt='a &amp; b'/><img src=\"cover%20art.png\"/>",
         {"cover art.webp"},
         "cover art.png",
         "cover%20art.png"},
    };
    for (const Declared& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh book for each case, removed when the case ends.
        TempDir dir;
        const fs::path book = dir / "book";
        WriteFile(book / "META-INF" / "container.xml", Container());
        std::string opf =
            Package(c.version, c.metadata, c.manifest, "<reference type=\"cover\" href=\"" + c.pagePath + "\"/>");
        // find returns the manifest item's PAGE, since no case string holds those four capitals.
        opf.replace(opf.find("PAGE"), 4, c.pagePath);
        WriteFile(book / "OEBPS" / "content.opf", opf);
        WriteFile(book / "OEBPS" / "ch1.xhtml", Page("<p>one</p>"));
        WriteFile(book / "OEBPS" / c.pagePath, Page(c.pageBody));
        // Each picture holds text naming it rather than image data, so the check after the write
        // tells whether any of them was touched.
        for (const std::string& picture : c.cover) WriteFile(book / "OEBPS" / picture, "old picture " + picture);

        BookLayout layout;
        ASSERT_EQ(ReadBookLayout(book.string(), "OEBPS/content.opf", layout, nullptr, false), 0);
        ASSERT_EQ(layout.coverSource, c.source);
        // The layout's paths are relative to the book folder and include OEBPS/; this pins
        // cover[0] as the old cover.
        ASSERT_EQ(layout.coverImagePath, "OEBPS/" + c.cover[0]);
        // The absolute path of the cover being replaced, built from the book folder and the
        // layout's path.
        const std::string recordCover = book.string() + "/" + layout.coverImagePath;

        // None of these old covers is PNG, JPEG or BMP, so each gets a PNG written beside it.
        CustomCover written = WriteCustomCover(book.string(), layout, recordCover, Picture(30, 40));
        ASSERT_TRUE(written.ok) << written.why;
        EXPECT_EQ(written.file, book.string() + "/OEBPS/" + c.newCover);
        auto image = Image::Load(written.file);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->Width(), 30);
        for (const std::string& picture : c.cover)
            EXPECT_EQ(ReadFile(book / "OEBPS" / picture), "old picture " + picture);
        // WriteCustomCover updates the layout it is given: its cover path now names the new file,
        // and the new file has a manifest item of type image/png.
        EXPECT_EQ(layout.coverImagePath, "OEBPS/" + c.newCover);
        const ManifestItem* item = layout.ItemByPath("OEBPS/" + c.newCover);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->mediaType, "image/png");

        const std::string opfAfter = ReadFile(book / "OEBPS" / "content.opf");
        // The package document names the new file by its encoded href and gives it the PNG media
        // type; where in the document this happens is not checked.
        EXPECT_NE(opfAfter.find("href=\"" + c.newHref + "\""), std::string::npos) << opfAfter;
        EXPECT_NE(opfAfter.find("image/png"), std::string::npos) << opfAfter;
        EXPECT_EQ(ReadFile(book / "OEBPS" / c.pagePath), Page(c.pageBodyAfter));
        // The book read again declares the new cover the same way.
        BookLayout again;
        ASSERT_EQ(ReadBookLayout(book.string(), "OEBPS/content.opf", again, nullptr, false), 0);
        EXPECT_EQ(again.coverSource, c.source);
        EXPECT_EQ(again.coverImagePath, "OEBPS/" + c.newCover);
        // No file named with .part is left anywhere below the temporary folder once the write is
        // done.
        EXPECT_TRUE(vell::test::FilesNamed(dir.path(), ".part").empty());
    }
}

// With a JPEG cover the picture goes into the same file, and neither document is touched.
TEST(CoverReplacement, ACoverWeCanWriteIsWrittenOverAndTheBookStaysAsItWas) {
    TempDir dir;
    const fs::path book = dir / "book";
    WriteFile(book / "META-INF" / "container.xml", Container());
    std::string opf = Package("2.0", "", "<item id=\"cover-image\" href=\"cover.jpg\" media-type=\"image/jpeg\"/>",
                              "<reference type=\"cover\" href=\"cover.xhtml\"/>");
    opf.replace(opf.find("PAGE"), 4, "cover.xhtml");
    WriteFile(book / "OEBPS" / "content.opf", opf);
    WriteFile(book / "OEBPS" / "ch1.xhtml", Page("<p>one</p>"));
    WriteFile(book / "OEBPS" / "cover.xhtml", Page("<img src=\"cover.jpg\"/>"));
    WriteFile(book / "OEBPS" / "cover.jpg", "old");
    BookLayout layout;
    ASSERT_EQ(ReadBookLayout(book.string(), "OEBPS/content.opf", layout, nullptr, false), 0);
    CustomCover written = WriteCustomCover(book.string(), layout, book.string() + "/OEBPS/cover.jpg", Picture(30, 40));
    ASSERT_TRUE(written.ok) << written.why;
    EXPECT_EQ(written.file, book.string() + "/OEBPS/cover.jpg");
    // The old cover was not image data, so Image::Load succeeding here shows the file was
    // replaced.
    EXPECT_TRUE(Image::Load(written.file));
    EXPECT_EQ(ReadFile(book / "OEBPS" / "content.opf"), opf);
    EXPECT_EQ(ReadFile(book / "OEBPS" / "cover.xhtml"), Page("<img src=\"cover.jpg\"/>"));
    // The four entries are content.opf, ch1.xhtml, cover.xhtml and cover.jpg, so nothing was added
    // beside the cover.
    EXPECT_EQ(vell::ListFolder(book / "OEBPS").size(), 4u);
}

// When the book cannot be pointed at the new picture nothing of it changes and the picture
// written beside the cover goes again.
TEST(CoverReplacement, ABookThatCannotBePointedAtTheNewCoverStaysAsItWas) {
    // Each case spoils the book or the layout after the layout was read, so the two disagree by
    // the time WriteCustomCover runs.
    struct Case {
        const char* what;
        void (*spoil)(const fs::path& book, BookLayout& layout);
    };
    const Case cases[] = {
        {"the package document names another cover now",
         [](const fs::path& book, BookLayout&) {
             std::string opf = ReadFile(book / "OEBPS" / "content.opf");
             // The first cover.gif in the document is the manifest item's href, nine characters
             // long, so that item now names other.gif.
             opf.replace(opf.find("cover.gif"), 9, "other.gif");
             WriteFile(book / "OEBPS" / "content.opf", opf);
         }},
        {"the package document is gone",
         [](const fs::path& book, BookLayout&) { fs::remove(book / "OEBPS" / "content.opf"); }},
        {"the layout declares no cover",
         [](const fs::path&, BookLayout& layout) { layout.coverSource = CoverSource::None; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const fs::path book = dir / "book";
        WriteFile(book / "META-INF" / "container.xml", Container());
        std::string opf = Package("2.0", "", "<item id=\"cover-image\" href=\"cover.gif\" media-type=\"image/gif\"/>",
                                  "<reference type=\"cover\" href=\"cover.xhtml\"/>");
        opf.replace(opf.find("PAGE"), 4, "cover.xhtml");
        WriteFile(book / "OEBPS" / "content.opf", opf);
        WriteFile(book / "OEBPS" / "ch1.xhtml", Page("<p>one</p>"));
        WriteFile(book / "OEBPS" / "cover.xhtml", Page("<img src=\"cover.gif\"/>"));
        WriteFile(book / "OEBPS" / "cover.gif", "old");
        BookLayout layout;
        ASSERT_EQ(ReadBookLayout(book.string(), "OEBPS/content.opf", layout, nullptr, false), 0);
        c.spoil(book, layout);
        // Empty when the document was removed, which skips the comparison below.
        const std::string opfBefore =
            fs::exists(book / "OEBPS" / "content.opf") ? ReadFile(book / "OEBPS" / "content.opf") : "";
        CustomCover written =
            WriteCustomCover(book.string(), layout, book.string() + "/OEBPS/cover.gif", Picture(30, 40));
        EXPECT_FALSE(written.ok);
        EXPECT_FALSE(written.why.empty());
        // cover.png is where the PNG beside the GIF goes, and it must not be left behind.
        EXPECT_FALSE(fs::exists(book / "OEBPS" / "cover.png"));
        EXPECT_EQ(ReadFile(book / "OEBPS" / "cover.gif"), "old");
        EXPECT_EQ(ReadFile(book / "OEBPS" / "cover.xhtml"), Page("<img src=\"cover.gif\"/>"));
        if (!opfBefore.empty()) {
            EXPECT_EQ(ReadFile(book / "OEBPS" / "content.opf"), opfBefore);
        }
        // A failed write leaves the layout's cover path as it was read.
        EXPECT_EQ(layout.coverImagePath, "OEBPS/cover.gif");
    }
}
