/*
 * Tests reading a book's package document and table of contents. Each case unpacks an OPF, and
 * optionally a toc.ncx beside it, into a temporary folder. It then calls ReadBookInfo or
 * ReadTableOfContents and checks two things in BookInfo: the fixed leading fields (cover, title,
 * author, description, size) and the chapter titles stored from kBookFirstChapter on. Failure
 * cases expect -1 for XML that is malformed, missing, oversized or nested too deeply. The last
 * test calls CollectNavPoints directly on a very deep tree and checks that it gathers every
 * navPoint in order.
 */
#include "book/PackageReader.h"

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <filesystem>

#include "book/TocReader.h"
#include "book/XmlFile.h"
#include "platform/TextEncoding.h"
#include "platform/XmlGuard.h"
#include "support/book/BookFixtures.h"
#include "support/platform/TempDir.h"

using namespace vell;
using namespace vell::test;
namespace fs = std::filesystem;

namespace {

// An unpacked book: the package document at `opfPath` and the NCX beside it as toc.ncx.
struct Unpacked {
    // Held as a member so the unpacked folder stays in place after the constructor returns, for as
    // long as the Unpacked object exists.
    TempDir dir;
    std::string folder() const { return dir.path().string(); }
    Unpacked(const std::string& opfPath, const std::string& opf, const std::string& ncx) {
        WriteFile(dir / opfPath, opf);
        std::string base = fs::path(opfPath).parent_path().string();
        // The NCX goes in the package's own folder. "content.opf" gives an empty base and so
        // toc.ncx at the root, while "OEBPS/content.opf" gives OEBPS/toc.ncx. An empty ncx string
        // writes no file, which the "NCX missing" case relies on.
        if (!ncx.empty()) WriteFile(dir / (base.empty() ? "toc.ncx" : base + "/toc.ncx"), ncx);
    }
};

// Shared by the cases; its single title "One" is the chapter list that Case expects by default.
const std::string kOneChapterNcx = MakeNcx({{"ch1.xhtml", "One"}});

// Returns only the entries after the fixed fields. When info holds kBookFirstChapter entries or
// fewer, it yields an empty vector rather than building from an invalid range.
std::vector<std::string> Chapters(const BookInfo& info) {
    return info.size() > kBookFirstChapter ? std::vector<std::string>(info.begin() + kBookFirstChapter, info.end())
                                           : std::vector<std::string>{};
}

}  // namespace

TEST(ReadBookInfo, PackageEntries) {
    TempDir books;
    // The epub itself is 1234 bytes of filler, so every case expects kBookSize to read "1234".
    WriteFile(books / "book.epub", std::string(1234, 'z'));
    const std::string epub = (books / "book.epub").string();
    const std::string coverItem = "<item id=\"cover-image\" href=\"images/cover.jpg\" media-type=\"image/jpeg\"/>";
    const std::string ncxItem = OpfParts{}.manifest;

    struct Case {
        const char* name;
        std::string opfPath;
        OpfParts parts;
        int result;
        std::string cover;  // relative to the unpack folder; empty for none
        std::string title, author, description;
        // Cases that expect no chapters override this default with {}.
        std::vector<std::string> chapters = {"One"};
    };
    // Builds the fixture's default OpfParts and applies one change to it, so each case states only
    // how it differs from the usual package.
    auto with = [](std::function<void(OpfParts&)> change) {
        OpfParts p;
        change(p);
        return p;
    };
    std::vector<Case> cases = {
        {"usual", "OEBPS/content.opf", with([&](OpfParts& p) { p.manifest += coverItem; }), 0, "OEBPS/images/cover.jpg",
         "Title", "Author", "About"},
        {"package at the root", "content.opf", with([&](OpfParts& p) { p.manifest += coverItem; }), 0,
         "images/cover.jpg", "Title", "Author", "About"},
        {"backslashes in the href", "OEBPS/content.opf",
         with([&](OpfParts& p) { p.manifest += "<item id=\"cover-image\" href=\"images\\c.png\"/>"; }), 0,
         "OEBPS/images/c.png", "Title", "Author", "About"},
        {"first cover item wins", "OEBPS/content.opf",
         with([&](OpfParts& p) { p.manifest += coverItem + "<item id=\"cover-image\" href=\"b.jpg\"/>"; }), 0,
         "OEBPS/images/cover.jpg", "Title", "Author", "About"},
        {"cover outside the book", "OEBPS/content.opf",
         with([&](OpfParts& p) { p.manifest += "<item id=\"cover-image\" href=\"../../../etc/x.jpg\"/>"; }), 0, "",
         "Title", "Author", "About"},
        {"no creator", "OEBPS/content.opf", with([](OpfParts& p) { p.metadata = "<dc:title>Only</dc:title>"; }), 0, "",
         "Only", "", ""},
        {"first of each element", "OEBPS/content.opf", with([](OpfParts& p) {
             // Only the first title "A" is taken. The first creator is empty, so the author stays
             // empty instead of falling through to "X". Replacing the metadata also removes the
             // description.
             p.metadata = "<dc:title>A</dc:title><dc:title>B</dc:title><dc:creator/><dc:creator>X</dc:creator>";
         }),
         0, "", "A", "", ""},
        {"unprefixed names do not match", "OEBPS/content.opf",
         with([](OpfParts& p) { p.metadata = "<title>T</title><creator>C</creator>"; }), 0, "", "", "", ""},
        {"no metadata", "OEBPS/content.opf", with([](OpfParts& p) { p.metadata = ""; }), 0, "", "", "", ""},
        {"Chinese texts", "OEBPS/content.opf",
         with([](OpfParts& p) { p.metadata = "<dc:title>红楼梦</dc:title><dc:creator>曹雪芹</dc:creator>"; }), 0, "",
         "红楼梦", "曹雪芹", ""},
        {"entities", "OEBPS/content.opf",
         with([](OpfParts& p) { p.metadata = "<dc:title>A &amp; B &lt;C&gt;</dc:title>"; }), 0, "", "A & B <C>", "",
         ""},
        // Without an NCX the chapters come from the spine (here a spine of no page).
        {"spine without toc",
         "OEBPS/content.opf",
         with([](OpfParts& p) { p.spine = "<spine/>"; }),
         0,
         "",
         "Title",
         "Author",
         "About",
         {}},
        {"no spine",
         "OEBPS/content.opf",
         with([](OpfParts& p) { p.spine = ""; }),
         0,
         "",
         "Title",
         "Author",
         "About",
         {}},
        {"toc id not in the manifest",
         "OEBPS/content.opf",
         with([](OpfParts& p) { p.spine = "<spine toc=\"other\"/>"; }),
         0,
         "",
         "Title",
         "Author",
         "About",
         {}},
        {"ncx outside the book",
         "OEBPS/content.opf",
         with([](OpfParts& p) { p.manifest = "<item id=\"ncx\" href=\"../../toc.ncx\"/>"; }),
         0,
         "",
         "Title",
         "Author",
         "About",
         {}},
    };
    // Every case gets a fresh folder with the same one-chapter NCX. Whether that NCX is reached
    // depends only on the case's spine and manifest.
    for (const auto& c : cases) {
        Unpacked book(c.opfPath, MakeOpf(c.parts), kOneChapterNcx);
        BookInfo info;
        EXPECT_EQ(ReadBookInfo(c.opfPath, epub, book.folder(), info), c.result) << c.name;
        // Checked before any indexing below, so a short info fails this case instead of reading
        // past the end.
        ASSERT_GE(info.size(), 5u) << c.name;
        // A found cover is expected as the folder joined to its relative path. Hrefs that climb
        // out of the book expect an empty cover.
        EXPECT_EQ(info[kBookCover], c.cover.empty() ? "" : book.folder() + "/" + c.cover) << c.name;
        EXPECT_EQ(info[kBookTitle], c.title) << c.name;
        EXPECT_EQ(info[kBookAuthor], c.author) << c.name;
        EXPECT_EQ(info[kBookDescription], c.description) << c.name;
        EXPECT_EQ(info[kBookSize], "1234") << c.name;
        // Chapter lists are compared only for cases expected to succeed.
        if (c.result == 0) {
            EXPECT_EQ(Chapters(info), c.chapters) << c.name;
        }
    }
}

TEST(ReadBookInfo, UnreadablePackageOrContentsFails) {
    struct Case {
        const char* name;
        std::string opf;
        std::string ncx;
    } cases[] = {
        {"package not well-formed", "<package><metadata>", kOneChapterNcx},
        {"package empty", "", kOneChapterNcx},
        {"NCX not well-formed", MakeOpf({}), "<ncx><navMap><navPoint>"},
        {"NCX missing", MakeOpf({}), ""},
        {"package nested too deep", "", kOneChapterNcx},
        {"NCX larger than any real one", MakeOpf({}), MakeNcx({{"a.xhtml", std::string(kMaxXmlFileBytes, 'x')}})},
    };
    // The last case: thousands of nested elements must be refused, not crash the reader.
    std::string deep;
    // Opening tags only, never closed, giving a package 100000 elements deep.
    for (int i = 0; i < 100000; ++i) deep += "<a>";
    // Index 4 is the "package nested too deep" entry; its empty package text is replaced here.
    cases[4].opf = "<package>" + deep;
    for (const auto& c : cases) {
        Unpacked book("OEBPS/content.opf", c.opf, c.ncx);
        BookInfo info;
        // Each folder holds a package and NCX at the given path, yet every case must return -1.
        EXPECT_EQ(ReadBookInfo("OEBPS/content.opf", "/nonexistent.epub", book.folder(), info), -1) << c.name;
    }
    BookInfo info;
    Unpacked book("OEBPS/content.opf", MakeOpf({}), kOneChapterNcx);
    // An empty rootfile path fails even though a valid book sits in the folder.
    EXPECT_EQ(ReadBookInfo("", "/nonexistent.epub", book.folder(), info), -1) << "no rootfile path";
}

TEST(ReadTableOfContents, KeptEntries) {
    struct Case {
        const char* name;
        // The optional third value of an entry is its nesting depth, 0 at the top.
        std::vector<NavEntry> points;
        std::set<std::string> guide;
        std::vector<std::string> chapters;
    } cases[] = {
        {"anchors into the kept file are left out",
         {{"ch1.xhtml", "1"}, {"ch1.xhtml#s1", "1.1"}, {"ch1.xhtml#s2", "1.2"}, {"ch2.xhtml", "2"}},
         {},
         {"1", "2"}},
        {"nested entries in pre-order",
         {{"p1.xhtml", "P1"}, {"c1.xhtml", "C1", 1}, {"c2.xhtml", "C2", 1}, {"p2.xhtml", "P2"}},
         {},
         {"P1", "C1", "C2", "P2"}},
        {"deeper nesting returns to the top",
         {{"a.xhtml", "A"}, {"b.xhtml", "B", 1}, {"c.xhtml", "C", 2}, {"d.xhtml", "D", 1}, {"e.xhtml", "E"}},
         {},
         {"A", "B", "C", "D", "E"}},
        {"guide page left out even when first", {{"cover.xhtml", "Cover"}, {"ch1.xhtml", "1"}}, {"cover.xhtml"}, {"1"}},
        {"guide compared exactly", {{"Cover.xhtml", "Cover"}}, {"cover.xhtml"}, {"Cover"}},
        {"only the entry kept last is compared",
         {{"a.xhtml", "A"}, {"b.xhtml", "B"}, {"a.xhtml#x", "A again"}},
         {},
         {"A", "B", "A again"}},
        {"same source twice", {{"a.xhtml", "A"}, {"a.xhtml", "A2"}}, {}, {"A"}},
        {"prefix of another name counts", {{"ch1", "1"}, {"ch1.xhtml", "1b"}}, {}, {"1"}},
        {"entry without content clears the last source",
         {{"a.xhtml", "A"}, {"-", "None"}, {"a.xhtml#x", "A3"}},
         {},
         {"A", "None", "A3"}},
        {"empty guide reference drops entries without content", {{"-", "None"}, {"a.xhtml", "A"}}, {""}, {"A"}},
        {"no entries", {}, {}, {}},
        {"Chinese titles", {{"a.xhtml", "第一章"}, {"b.xhtml", "第二章"}}, {}, {"第一章", "第二章"}},
        {"empty title", {{"a.xhtml", ""}}, {}, {""}},
    };
    // The cases pin down the filtering rule. An entry is dropped when its source starts with the
    // source last kept, or when it equals a guide reference exactly. So after "ch1" the entry
    // "ch1.xhtml" is dropped, while in A, B, "a.xhtml#x" the last kept source is b.xhtml and the
    // third entry stays. An entry written as "-" stays and resets the last source, unless the
    // guide holds an empty reference.
    for (const auto& c : cases) {
        TempDir dir;
        WriteFile(dir / "toc.ncx", MakeNcx(c.points));
        // Pre-sized to the five fixed fields, so Chapters sees only the titles stored past them.
        BookInfo info(5);
        // Every table here is well-formed, so each call must return 0.
        EXPECT_EQ(ReadTableOfContents((dir / "toc.ncx").string(), c.guide, info), 0) << c.name;
        EXPECT_EQ(Chapters(info), c.chapters) << c.name;
    }
}

TEST(ReadTableOfContents, DecodesTheDeclaredEncoding) {
    const std::string title = "第一章 开始";
    // Dereferenced directly: the test requires this conversion to produce a result.
    const std::string gbk = *Utf8ToCp936(title);
    struct Case {
        const char* name;
        std::string declaration;
        std::string bytes;
    } cases[] = {
        {"UTF-8", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>", title},
        {"utf-8", "<?xml version=\"1.0\" encoding=\"utf-8\"?>", title},
        {"no encoding named", "<?xml version=\"1.0\"?>", title},
        {"no declaration", "", title},
        {"GBK", "<?xml version=\"1.0\" encoding=\"GBK\"?>", gbk},
        {"gb2312", "<?xml version=\"1.0\" encoding=\"gb2312\"?>", gbk},
        {"unknown to iconv, read as 936", "<?xml version=\"1.0\" encoding=\"x-made-up\"?>", gbk},
    };
    // Each NCX carries the same title in the bytes its declaration names. The reader must always
    // return it as the original UTF-8 string, including for an encoding iconv does not know.
    for (const auto& c : cases) {
        TempDir dir;
        WriteFile(dir / "toc.ncx", MakeNcx({{"a.xhtml", c.bytes}}, c.declaration));
        BookInfo info(5);
        ASSERT_EQ(ReadTableOfContents((dir / "toc.ncx").string(), {}, info), 0) << c.name;
        EXPECT_EQ(Chapters(info), std::vector<std::string>{title}) << c.name;
    }
}

// Contents files as real books write them load; only nesting beyond the limit is refused.
TEST(ReadTableOfContents, NestingAndMarkupOfRealBooks) {
    // Declares the standard NCX document type, so named HTML entities such as &nbsp; appear in a
    // document that names its DTD.
    const std::string doctype =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE ncx PUBLIC \"-//NISO//DTD ncx 2005-1//EN\" "
        "\"http://www.daisy.org/z3986/2005/ncx-2005-1.dtd\">";
    std::string commentedOut;
    // 500 commented-out navPoints, which must not count as entries or add to the depth.
    for (int i = 0; i < 500; ++i) {
        commentedOut += "<!--<navPoint id=\"old" + std::to_string(i) +
                        "\"><navLabel><text>Old</text></navLabel><content src=\"old.xhtml\"/></navPoint>-->\n";
    }
    // ncx, navMap, then the navPoints, then navLabel and text below the deepest one.
    auto nested = [](int levels) {
        std::vector<NavEntry> points;
        // Each point is one level below the one before, so the points form a single chain `levels`
        // deep.
        for (int i = 0; i < levels; ++i) points.push_back({"f" + std::to_string(i) + ".xhtml", "T", i});
        return MakeNcx(points);
    };
    std::string withComments = MakeNcx({{"a.xhtml", "A"}, {"b.xhtml", "B"}});
    // The offset of 8 is the length of "<navMap>", so the comments land right after the opening
    // tag and before the two real entries.
    withComments.insert(withComments.find("<navMap>") + 8, commentedOut);
    struct Case {
        const char* name;
        std::string ncx;
        int result;
        std::size_t chapters;
    };
    // Depth is counted over ncx and navMap, the navPoints, then navLabel and text. So kMaxXmlDepth
    // - 4 points reach exactly kMaxXmlDepth elements and load. One more point exceeds the limit,
    // returning -1 with no chapters.
    const std::vector<Case> cases = {
        {"500 commented-out entries", withComments, 0, 2},
        {"entities of the DTD named in the document type",
         MakeNcx({{"a.xhtml", "A&nbsp;B"}, {"b.xhtml", "&mdash;"}}, doctype), 0, 2},
        {"entities without a document type", MakeNcx({{"a.xhtml", "A&nbsp;B"}}), 0, 1},
        {"entries nested up to the limit", nested(kMaxXmlDepth - 4), 0, static_cast<std::size_t>(kMaxXmlDepth - 4)},
        {"entries nested one level beyond", nested(kMaxXmlDepth - 3), -1, 0},
    };
    for (const auto& c : cases) {
        TempDir dir;
        WriteFile(dir / "toc.ncx", c.ncx);
        BookInfo info(5);
        EXPECT_EQ(ReadTableOfContents((dir / "toc.ncx").string(), {}, info), c.result) << c.name;
        // Only the count is compared, since titles here are uniform or entity-dependent.
        EXPECT_EQ(Chapters(info).size(), c.chapters) << c.name;
    }
}

TEST(CollectNavPoints, ManyLevelsDeep) {
    // Deeper than the loader accepts, parsed here directly: the walk itself must not recurse.
    std::vector<NavEntry> points;
    // 1500 levels is well past the kMaxXmlDepth that ReadTableOfContents accepts.
    for (int i = 0; i < 1500; ++i) points.push_back({"f" + std::to_string(i) + ".xhtml", "T", i});
    TiXmlDocument doc;
    // Parsed with TinyXML directly, bypassing the loader's size and depth limits.
    doc.Parse(MakeNcx(points).c_str());
    ASSERT_FALSE(doc.Error());
    std::vector<const TiXmlElement*> out;
    // The walk starts at the first top-level navPoint. The collected pointers refer into doc and
    // stay valid only while doc exists.
    CollectNavPoints(TiXmlHandle(&doc)
                         .FirstChildElement("ncx")
                         .FirstChildElement("navMap")
                         .FirstChildElement("navPoint")
                         .ToElement(),
                     "navPoint", out);
    // All 1500 points are gathered, and the deepest one, with id n1499, comes last.
    ASSERT_EQ(out.size(), 1500u);
    EXPECT_STREQ(out.back()->Attribute("id"), "n1499");
}
