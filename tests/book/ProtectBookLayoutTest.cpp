// Protecting books shaped as other tools make them: a page that several chapters share, hrefs
// that are URLs, a page twice in the spine, and the covers the repair must leave alone.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "book/BookLayout.h"
#include "book/ContentProtection.h"
#include "book/PackageReader.h"
#include "book/ThreadGetBookInfo.h"
#include "support/book/BookFixtures.h"
#include "support/book/CryptoCheck.h"
#include "support/book/RealBookFixtures.h"
#include "support/platform/TempDir.h"

using namespace vell;
using namespace vell::test;
namespace fs = std::filesystem;

namespace {

// Every protected file in these tests is encrypted with this key, and Decrypted reads files back
// with it. The IV is passed only to ProtectBook.
const AesKey kKey = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};
const AesIv kIv = {1, 1, 2, 3, 5, 8, 13, 21, 34, 55, 89, 144, 233, 121, 98, 219};

// The NCX item that Opf2's spine names through toc="ncx".
const std::string kNcxItem = Item("ncx", "toc.ncx", "application/x-dtbncx+xml");

// Builds a package through MakeOpf from the given manifest and spine. The spine names "ncx" as its
// toc, so callers include kNcxItem in the manifest.
std::string Opf2(const std::string& manifest, const std::string& spine) {
    OpfParts p;
    p.manifest = manifest;
    p.spine = "<spine toc=\"ncx\">" + spine + "</spine>";
    return MakeOpf(p);
}

// file -> encrypted, as the rights file lists them, in its order.
std::vector<std::pair<std::string, bool>> Rights(const fs::path& folder) {
    std::vector<std::pair<std::string, bool>> out;
    std::string rights = ReadFile(folder / "META-INF/rights.xml");
    // Each pass searches again from one past the previous match, so every ciphertext attribute is
    // visited once, in file order.
    for (auto at = rights.find("ciphertext=\""); at != std::string::npos; at = rights.find("ciphertext=\"", at + 1)) {
        // 12 is the length of `ciphertext="`, so this reads the first character of the value; "1"
        // counts as encrypted and anything else as not.
        bool encrypted = rights[at + 12] == '1';
        // The path is taken as the text between the next '>' and the '<' after it, so the element
        // holding the attribute is expected to contain the path as its text.
        auto start = rights.find('>', at) + 1;
        out.emplace_back(rights.substr(start, rights.find('<', start) - start), encrypted);
    }
    return out;
}

std::string Decrypted(const fs::path& file) {
    // A file that does not decrypt yields a marker string that matches no page, so the failure
    // shows as a mismatch.
    return DecryptProtectedFile(kKey.data(), ReadFile(file)).value_or("<does not decrypt>");
}

}  // namespace

// The NCX puts three chapters in one page, followed by a separate end page. With 1 passed to
// ProtectBook, the page is expected to split at c2. The free half keeps the original name, and the
// sold half gets a new file listed between all.xhtml and end.xhtml.
TEST(ProtectBookLayout, ASharedPageIsSplitWhereTheFirstSoldChapterStarts) {
    TempDir dir;
    LooseBook book;
    book.files["OEBPS/content.opf"] =
        Opf2(kNcxItem + Item("all", "Text/all.xhtml") + Item("end", "Text/end.xhtml"), Ref("all") + Ref("end"));
    book.files["OEBPS/toc.ncx"] = MakeNcx({{"Text/all.xhtml#c1", "One"},
                                           {"Text/all.xhtml#c2", "Two"},
                                           {"Text/all.xhtml#c3", "Three"},
                                           {"Text/end.xhtml", "End"}});
    book.files["OEBPS/Text/all.xhtml"] = Page(
        "<h1 id=\"c1\">One</h1><p>Last words of one.</p><h1 id=\"c2\">Two</h1><p>First words of two.</p>"
        "<h1 id=\"c3\">Three</h1><p>Three.</p>");
    book.files["OEBPS/Text/end.xhtml"] = Page("<p>See <a href=\"all.xhtml#c3\">three</a>.</p>");
    WriteLooseBook(dir.path(), book);

    std::string why;
    ASSERT_EQ(ProtectBook(book.opfPath, dir.path(), kKey, kIv, 1, "u_ID", &why), 0) << why;
    const auto rights = Rights(dir.path());
    ASSERT_EQ(rights.size(), 3u);
    EXPECT_EQ(rights[0], (std::pair<std::string, bool>{"OEBPS/Text/all.xhtml", false}));
    // The new half's name is not fixed here, only that it is a different file.
    EXPECT_FALSE(rights[1].first == "OEBPS/Text/all.xhtml");
    EXPECT_TRUE(rights[1].second);
    EXPECT_EQ(rights[2], (std::pair<std::string, bool>{"OEBPS/Text/end.xhtml", true}));

    // The free half holds chapter one and nothing of two; the sold half decrypts to the rest.
    const std::string free = ReadFile(dir / "OEBPS/Text/all.xhtml");
    EXPECT_NE(free.find("Last words of one."), std::string::npos);
    EXPECT_EQ(free.find("First words of two."), std::string::npos);
    const std::string sold = Decrypted(dir / rights[1].first);
    EXPECT_NE(sold.find("First words of two."), std::string::npos) << sold;
    EXPECT_EQ(sold.find("Last words of one."), std::string::npos);

    // The book as it now stands: the chapters point at the halves, in the same order.
    BookLayout after;
    ASSERT_EQ(ReadBookLayout(dir.path().string(), book.opfPath, after), 0);
    // Four chapters: c1 in the free half, c2 and c3 in the sold half, and the end page.
    ASSERT_EQ(after.chapters.size(), 4u);
    EXPECT_EQ(after.chapters[0].path, "OEBPS/Text/all.xhtml");
    EXPECT_EQ(after.chapters[1].path, rights[1].first);
    EXPECT_EQ(after.chapters[2].path, rights[1].first);
    EXPECT_EQ(after.pages, (std::vector<std::string>{"OEBPS/Text/all.xhtml", rights[1].first, "OEBPS/Text/end.xhtml"}));
}

// The manifest href is percent-escaped: "%C3%A9" is the UTF-8 escape of "é" and "%20" is a space.
// The rights file is expected to list the decoded path on disk. The page appears twice in the
// spine but is expected once in the rights and to decrypt in one pass to the original bytes.
TEST(ProtectBookLayout, HrefsAreUrlsAndAPageTwiceInTheSpineIsEncryptedOnce) {
    TempDir dir;
    LooseBook book;
    book.files["OEBPS/content.opf"] =
        Opf2(kNcxItem + Item("a", "caf%C3%A9%20one.xhtml") + Item("b", "b.xhtml"), Ref("a") + Ref("b") + Ref("a"));
    book.files["OEBPS/toc.ncx"] = MakeNcx({{"caf%C3%A9%20one.xhtml", "Café"}, {"b.xhtml", "B"}});
    const std::string cafe = Page("<p>café</p>"), b = Page("<p>b</p>");
    book.files["OEBPS/café one.xhtml"] = cafe;
    book.files["OEBPS/b.xhtml"] = b;
    WriteLooseBook(dir.path(), book);

    std::string why;
    ASSERT_EQ(ProtectBook(book.opfPath, dir.path(), kKey, kIv, 0, "u_ID", &why), 0) << why;
    EXPECT_EQ(Rights(dir.path()),
              (std::vector<std::pair<std::string, bool>>{{"OEBPS/café one.xhtml", true}, {"OEBPS/b.xhtml", true}}));
    EXPECT_EQ(Decrypted(dir / "OEBPS/café one.xhtml"), cafe) << "encrypted exactly once";
    EXPECT_EQ(Decrypted(dir / "OEBPS/b.xhtml"), b);
}

// In each case AddCoverIfNeeded runs on the unpacked folder. Then the book record's cover is
// checked, along with a file whose bytes must not change. A cover declared by property or by meta
// is kept, and the record shows the default picture. A cover.jpg that is no cover keeps its bytes,
// and the record names OEBPS/cover-1.jpg instead.
TEST(ProtectBookLayout, TheRepairLeavesTheBooksOwnFilesAndCoversAlone) {
    const std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"3\" height=\"4\"/>";
    const std::string illustration = "not the cover, but a file of the book";
    struct Case {
        const char* name;
        std::string manifest, metadata;
        std::map<std::string, std::string> files;
        std::string coverInRecord;  // relative to the unpack folder; "default" for the shipped picture
        std::string untouched;      // a file that must keep its bytes
    };
    const Case cases[] = {
        {"an SVG cover by its property is kept; the record shows the default picture",
         Item("c", "c.svg", "image/svg+xml", "cover-image"),
         "",
         {{"OEBPS/c.svg", svg}},
         "default",
         "OEBPS/c.svg"},
        {"a cover.jpg that is no cover is not overwritten",
         Item("pic", "cover.jpg", "image/jpeg"),
         "",
         {{"OEBPS/cover.jpg", illustration}},
         "OEBPS/cover-1.jpg",
         "OEBPS/cover.jpg"},
        {"a cover declared by meta is the book's",
         Item("pic", "images/p.svg", "image/svg+xml"),
         "<meta name=\"cover\" content=\"pic\"/>",
         {{"OEBPS/images/p.svg", svg}},
         "default",
         "OEBPS/images/p.svg"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        LooseBook book;
        book.files = c.files;
        book.files["OEBPS/content.opf"] =
            Opf3(c.manifest + Item("c1", "ch1.xhtml"), Ref("c1"), "", "<dc:title>T</dc:title>" + c.metadata);
        book.files["OEBPS/ch1.xhtml"] = Page("<p>x</p>");
        WriteLooseBook(dir.path(), book);
        ASSERT_TRUE(ThreadGetBookInfo::AddCoverIfNeeded(dir.path().string())) << c.name;
        BookInfo info;
        ASSERT_EQ(ReadBookInfo(book.opfPath, "/nonexistent.epub", dir.path().string(), info), 0) << c.name;
        EXPECT_EQ(info[kBookCover], c.coverInRecord == "default"
                                        ? (BinaryFolder() / "Resource/defaultCover.jpg").string()
                                        : (dir / c.coverInRecord).string())
            << c.name;
        EXPECT_EQ(ReadFile(dir / c.untouched), c.files.at(c.untouched)) << c.name;
        // An EPUB 3 book gets an HTML5 cover page, which the guide names.
        std::string opf = ReadFile(dir / book.opfPath);
        // This finds the added cover page by its attributes: media type before href, and an href
        // starting with "cover".
        auto page = opf.find("media-type=\"application/xhtml+xml\" href=\"cover");
        ASSERT_NE(page, std::string::npos) << c.name << "\n" << opf;
        // 6 is the length of `href="`, so start is the first character of the value.
        const auto start = opf.find("href=\"", page) + 6;
        std::string href = opf.substr(start, opf.find('"', start) - start);
        // The guide is expected to hold a cover reference whose href is the same page's href.
        EXPECT_NE(opf.find("<reference type=\"cover\" title=\"封面\" href=\"" + href + "\""), std::string::npos) << opf;
        std::string cover = ReadFile(dir / ("OEBPS/" + href));
        EXPECT_NE(cover.find("<!DOCTYPE html>"), std::string::npos) << c.name;
    }
}
