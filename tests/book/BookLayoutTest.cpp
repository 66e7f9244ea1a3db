// Reading what a book is made of: hrefs as URLs, EPUB 3 navigation documents, prefixed
// packages, the three cover declarations and where chapters start.
#include "book/BookLayout.h"

#include <gtest/gtest.h>

#include "book/BookHref.h"
#include "support/book/BookFixtures.h"
#include "support/book/RealBookFixtures.h"
#include "support/platform/TempDir.h"

using namespace vell;
using namespace vell::test;

// Each case resolves an href written inside a document against that document's folder, giving a
// book-relative path and a fragment, both percent-decoded.
TEST(BookHref, ResolvesAgainstTheDocumentsFolder) {
    struct Case {
        const char* document;
        const char* href;
        bool resolves;
        const char* path;
        const char* fragment;
    };
    // In these cases, ../ climbs out of the document's folder, ./ segments vanish, and a backslash
    // counts as a separator. A % not followed by two hex digits stays literal, and a bare fragment
    // yields an empty path. Climbing above the book's root, an absolute path, or any URL scheme
    // gives no result.
    const Case cases[] = {
        {"OEBPS/content.opf", "Text/ch1.xhtml", true, "OEBPS/Text/ch1.xhtml", ""},
        {"OEBPS/toc/toc.ncx", "../Text/ch1.xhtml#s2", true, "OEBPS/Text/ch1.xhtml", "s2"},
        {"OEBPS/content.opf", "caf%C3%A9%20one.xhtml", true, "OEBPS/café one.xhtml", ""},
        {"OEBPS/content.opf", "./a/./b.xhtml#x%20y", true, "OEBPS/a/b.xhtml", "x y"},
        {"OEBPS/content.opf", "Text\\ch1.xhtml", true, "OEBPS/Text/ch1.xhtml", ""},
        {"content.opf", "100%.xhtml", true, "100%.xhtml", ""},
        {"OEBPS/content.opf", "#only", true, "", "only"},
        {"OEBPS/content.opf", "../../etc/passwd", false, "", ""},
        {"OEBPS/content.opf", "/etc/passwd", false, "", ""},
        {"OEBPS/content.opf", "http://example.com/a.xhtml", false, "", ""},
        {"OEBPS/content.opf", "mailto:a@b", false, "", ""},
    };
    for (const auto& c : cases) {
        auto got = ResolveHref(c.document, c.href);
        // ASSERT stops at the first wrong verdict, since the checks below dereference got.
        ASSERT_EQ(got.has_value(), c.resolves) << c.href;
        if (!got) continue;
        EXPECT_EQ(got->path, c.path) << c.href;
        EXPECT_EQ(got->fragment, c.fragment) << c.href;
    }
}

// RelativeHref must produce an href that ResolveHref maps back to the exact target, including
// targets with spaces, non-ASCII letters and a literal #.
TEST(BookHref, RelativeHrefResolvesBackToItsTarget) {
    const std::pair<const char*, const char*> cases[] = {
        {"OEBPS/content.opf", "OEBPS/Text/café one.xhtml"},
        {"OEBPS/Text/nav.xhtml", "OEBPS/Text/ch-2.xhtml"},
        {"OEBPS/toc/toc.ncx", "OEBPS/Text/a#b.xhtml"},
        {"content.opf", "deep/er/x y.xhtml"},
    };
    for (const auto& [document, target] : cases) {
        std::string href = RelativeHref(document, target);
        // A space in the target must come out percent-encoded.
        EXPECT_EQ(href.find(' '), std::string::npos) << href;
        auto back = ResolveHref(document, href);
        ASSERT_TRUE(back) << href;
        EXPECT_EQ(back->path, target) << href;
        // An empty fragment shows that the # inside a file name was encoded rather than read as a
        // fragment separator.
        EXPECT_EQ(back->fragment, "") << href;
    }
    // Plain names stay unencoded, and a document in a sibling folder gets a ../ step.
    EXPECT_EQ(RelativeHref("OEBPS/content.opf", "OEBPS/Text/ch1.xhtml"), "Text/ch1.xhtml");
    EXPECT_EQ(RelativeHref("OEBPS/toc/toc.ncx", "OEBPS/Text/ch1.xhtml"), "../Text/ch1.xhtml");
}

namespace {

// The fields of a chapter that the expectations compare; the defaulted == lets whole vectors be
// compared with EXPECT_EQ.
struct ExpectedChapter {
    std::string title, path, fragment;
    bool operator==(const ExpectedChapter&) const = default;
};

// Drops everything else a chapter holds, such as its page index and offset.
std::vector<ExpectedChapter> ChaptersOf(const BookLayout& layout) {
    std::vector<ExpectedChapter> out;
    for (const auto& c : layout.chapters) out.push_back({c.title, c.path, c.fragment});
    return out;
}

// Lets gtest print mismatched chapters readably.
std::ostream& operator<<(std::ostream& os, const ExpectedChapter& c) {
    return os << "{" << c.title << ", " << c.path << "#" << c.fragment << "}";
}

// Manifest item for the NCX; its id is the value a spine's toc attribute names.
const std::string kNcxItem = Item("ncx", "toc.ncx", "application/x-dtbncx+xml");

// An EPUB 2 package built through MakeOpf, with an empty guide unless one is given.
std::string Opf2(const std::string& manifest, const std::string& spine, const std::string& guide = "") {
    OpfParts p;
    p.manifest = manifest;
    p.spine = spine;
    p.guide = guide;
    return MakeOpf(p);
}

// An EPUB 3 package whose spine names its NCX, as EPUB 2 packages do.
std::string WithNcx(std::string opf) {
    // Requires a bare <spine> tag, and 7 is its length. Without one, find returns npos and replace
    // throws std::out_of_range.
    opf.replace(opf.find("<spine>"), 7, "<spine toc=\"ncx\">");
    return opf;
}

}  // namespace

// Each case writes a loose book, then checks which table of contents the reader chose and which
// chapters came out of it.
TEST(ReadBookLayout, TablesOfContentsAndTheChapterRules) {
    const std::string pages = Item("c1", "ch1.xhtml") + Item("c2", "ch2.xhtml") + Item("c3", "ch3.xhtml");
    const std::string spine3 = Ref("c1") + Ref("c2") + Ref("c3");
    // A page whose heading is t and which has no title of its own.
    auto plain = [](const char* t) { return Page("<h1>" + std::string(t) + "</h1><p>text</p>"); };
    struct Case {
        const char* name;
        LooseBook book;
        TocKind toc;
        std::vector<ExpectedChapter> chapters;
    };
    // The cases pin down these rules. An NCX is preferred to a nav, and NCX sources are matched as
    // decoded, normalized paths. The guide's contents page is dropped, as is a section that
    // follows a whole-page entry. Distinct fragments of a shared page each stay, while a repeated
    // fragment is dropped. Without any table, each spine page becomes one chapter titled by its
    // title, by its first heading with spaces collapsed, or by a label with its 1-based position,
    // and a page repeated in the spine counts once.
    std::vector<Case> cases = {
        {"nav only: a span without a link is passed over, its children kept",
         {"OEBPS/content.opf",
          {{"OEBPS/content.opf", Opf3(Item("nav", "nav.xhtml", "application/xhtml+xml", "nav") + pages, spine3)},
           {"OEBPS/nav.xhtml", Nav("<ol><li><a href=\"ch1.xhtml\">One</a></li><li><span>Part</span><ol>"
                                   "<li><a href=\"ch2.xhtml\"><span>Two</span></a></li>"
                                   "<li><a href=\"ch2.xhtml#deeper\">Two, deeper</a></li>"
                                   "<li><a href=\"ch3.xhtml\">Three</a></li></ol></li></ol>")},
           {"OEBPS/ch1.xhtml", plain("1")},
           {"OEBPS/ch2.xhtml", plain("2")},
           {"OEBPS/ch3.xhtml", plain("3")}}},
         TocKind::Nav,
         {{"One", "OEBPS/ch1.xhtml", ""}, {"Two", "OEBPS/ch2.xhtml", ""}, {"Three", "OEBPS/ch3.xhtml", ""}}},
        {"an NCX and a nav: the NCX is kept",
         {"OEBPS/content.opf",
          {{"OEBPS/content.opf",
            WithNcx(Opf3(kNcxItem + Item("nav", "nav.xhtml", "application/xhtml+xml", "nav") + pages, spine3))},
           {"OEBPS/toc.ncx", MakeNcx({{"ch1.xhtml", "N1"}, {"ch3.xhtml", "N3"}})},
           {"OEBPS/nav.xhtml", Nav("<ol><li><a href=\"ch2.xhtml\">Nav2</a></li></ol>")}}},
         TocKind::Ncx,
         {{"N1", "OEBPS/ch1.xhtml", ""}, {"N3", "OEBPS/ch3.xhtml", ""}}},
        {"percent-encoded and relative sources are compared as paths",
         {"OEBPS/content.opf",
          {{"OEBPS/content.opf", Opf2(kNcxItem + Item("c1", "Text/caf%C3%A9%20one.xhtml") + Item("c2", "Text/b.xhtml"),
                                      "<spine toc=\"ncx\">" + Ref("c1") + Ref("c2") + "</spine>",
                                      "<guide><reference type=\"toc\" href=\"Text/b.xhtml\"/></guide>")},
           {"OEBPS/toc.ncx", MakeNcx({{"Text/caf%C3%A9%20one.xhtml", "Café"},
                                      {"Text/caf%C3%A9 one.xhtml#s1", "Café, section"},
                                      {"./Text/b.xhtml", "Contents"}})}}},
         TocKind::Ncx,
         {{"Café", "OEBPS/Text/café one.xhtml", ""}}},
        {"a text guide entry on chapter 1 keeps it; a contents page at the end is left out",
         {"OEBPS/content.opf",
          {{"OEBPS/content.opf",
            Opf2(kNcxItem + pages + Item("toc", "contents.xhtml"),
                 "<spine toc=\"ncx\">" + spine3 + Ref("toc") + "</spine>",
                 "<guide><reference type=\"text\" href=\"ch1.xhtml\"/><reference type=\"toc\" href=\"contents.xhtml\"/>"
                 "</guide>")},
           {"OEBPS/toc.ncx",
            MakeNcx({{"ch1.xhtml", "1"}, {"ch2.xhtml", "2"}, {"ch3.xhtml", "3"}, {"contents.xhtml", "Contents"}})}}},
         TocKind::Ncx,
         {{"1", "OEBPS/ch1.xhtml", ""}, {"2", "OEBPS/ch2.xhtml", ""}, {"3", "OEBPS/ch3.xhtml", ""}}},
        {"chapters sharing a page are each kept; a section after one of them is not",
         {"OEBPS/content.opf",
          {{"OEBPS/content.opf",
            Opf2(kNcxItem + Item("all", "all.xhtml"), "<spine toc=\"ncx\">" + Ref("all") + "</spine>")},
           {"OEBPS/toc.ncx",
            MakeNcx(
                {{"all.xhtml#c1", "1"}, {"all.xhtml#c2", "2"}, {"all.xhtml#c2", "2 again"}, {"all.xhtml#c3", "3"}})},
           {"OEBPS/all.xhtml", Page("<h1 id=\"c1\">1</h1><p>a</p><h1 id=\"c2\">2</h1><p>b</p><h1 id=\"c3\">3</h1>")}}},
         TocKind::Ncx,
         {{"1", "OEBPS/all.xhtml", "c1"}, {"2", "OEBPS/all.xhtml", "c2"}, {"3", "OEBPS/all.xhtml", "c3"}}},
        {"no table of contents: one chapter per page, by title, heading or number",
         {"content.opf",
          {{"content.opf", Opf3(pages, spine3 + Ref("c1"))},
           {"ch1.xhtml", Page("<p>x</p>", "Titled")},
           {"ch2.xhtml", Page("<div><h2>Headed  here</h2></div>")},
           {"ch3.xhtml", Page("<p>nothing</p>")}}},
         TocKind::Spine,
         {{"Titled", "ch1.xhtml", ""}, {"Headed here", "ch2.xhtml", ""}, {"第 3 页", "ch3.xhtml", ""}}},
    };
    // Each case gets a fresh folder, so the files of one book never reach the next.
    for (const auto& c : cases) {
        TempDir dir;
        WriteLooseBook(dir.path(), c.book);
        BookLayout layout;
        std::string why;
        // The opf path is relative to the folder; why carries the reader's reason when it fails.
        ASSERT_EQ(ReadBookLayout(dir.path().string(), c.book.opfPath, layout, &why), 0) << c.name << ": " << why;
        EXPECT_EQ(layout.toc, c.toc) << c.name;
        EXPECT_EQ(ChaptersOf(layout), c.chapters) << c.name;
    }
}

// The opf and Dublin Core elements carry namespace prefixes; the reader must read the same fields
// from them as from an unprefixed package.
TEST(ReadBookLayout, PrefixedPackagesReadLikePlainOnes) {
    TempDir dir;
    LooseBook book;
    book.files["OEBPS/content.opf"] =
        "<?xml version=\"1.0\"?>\n<opf:package xmlns:opf=\"http://www.idpf.org/2007/opf\" version=\"2.0\">"
        "<opf:metadata xmlns:d=\"http://purl.org/dc/elements/1.1/\"><d:title>Prefixed</d:title>"
        "<d:creator>Bo</d:creator><opf:meta name=\"cover\" content=\"pic\"/></opf:metadata><opf:manifest>"
        "<opf:item id=\"ncx\" href=\"toc.ncx\" media-type=\"application/x-dtbncx+xml\"/>"
        "<opf:item id=\"pic\" href=\"p.png\" media-type=\"image/png\"/>"
        "<opf:item id=\"c1\" href=\"ch1.xhtml\" media-type=\"application/xhtml+xml\"/></opf:manifest>"
        "<opf:spine toc=\"ncx\"><opf:itemref idref=\"c1\"/></opf:spine></opf:package>\n";
    book.files["OEBPS/toc.ncx"] = MakeNcx({{"ch1.xhtml", "One"}});
    WriteLooseBook(dir.path(), book);
    BookLayout layout;
    ASSERT_EQ(ReadBookLayout(dir.path().string(), book.opfPath, layout), 0);
    EXPECT_EQ(layout.title, "Prefixed");
    EXPECT_EQ(layout.author, "Bo");
    // Pages are book-relative paths taken from the spine's manifest items.
    EXPECT_EQ(layout.pages, std::vector<std::string>{"OEBPS/ch1.xhtml"});
    EXPECT_EQ(layout.coverSource, CoverSource::MetaCover);
    EXPECT_EQ(layout.coverImagePath, "OEBPS/p.png");
    ASSERT_EQ(layout.chapters.size(), 1u);
    // A chapter's page is an index into pages.
    EXPECT_EQ(layout.chapters[0].page, 0);
}

// Each case declares a cover in a different way, then checks which declaration the reader credits
// and the book-relative path it finds.
TEST(ReadBookLayout, TheThreeCoverDeclarations) {
    struct Case {
        const char* name;
        std::string manifest, metadata;
        CoverSource source;
        std::string path;
    };
    const std::string img = Item("img", "images/c.jpg", "image/jpeg");
    // The first case has both an item with id cover-image and a meta pointing at another item, and
    // the id wins. A meta naming a missing item gives no cover rather than an error.
    const Case cases[] = {
        {"the id reader apps know wins", Item("cover-image", "a.png", "image/png") + Item("m", "m.jpg", "image/jpeg"),
         "<meta name=\"cover\" content=\"m\"/>", CoverSource::ManifestId, "OEBPS/a.png"},
        {"EPUB 2 meta", img, "<meta name=\"cover\" content=\"img\"/>", CoverSource::MetaCover, "OEBPS/images/c.jpg"},
        {"EPUB 3 property", Item("x", "x.svg", "image/svg+xml", "cover-image"), "", CoverSource::Properties,
         "OEBPS/x.svg"},
        {"a meta naming no item", img, "<meta name=\"cover\" content=\"gone\"/>", CoverSource::None, ""},
        {"none", img, "", CoverSource::None, ""},
    };
    for (const auto& c : cases) {
        TempDir dir;
        LooseBook book;
        // Every case carries the same title, so only the cover declaration varies.
        book.files["OEBPS/content.opf"] =
            Opf3(c.manifest + Item("c1", "ch1.xhtml"), Ref("c1"), "", "<dc:title>T</dc:title>" + c.metadata);
        book.files["OEBPS/ch1.xhtml"] = Page("<p>x</p>");
        WriteLooseBook(dir.path(), book);
        BookLayout layout;
        ASSERT_EQ(ReadBookLayout(dir.path().string(), book.opfPath, layout), 0) << c.name;
        EXPECT_EQ(layout.coverSource, c.source) << c.name;
        EXPECT_EQ(layout.coverImagePath, c.path) << c.name;
    }
}

// The spine lists front twice and ends with an SVG image. The NCX points at two headings of one
// page, at an id that page lacks, and at the image.
TEST(ReadBookLayout, ChapterStartsInTheirPages) {
    TempDir dir;
    LooseBook book;
    book.files["OEBPS/content.opf"] =
        Opf2(kNcxItem + Item("front", "front.xhtml") + Item("all", "all.xhtml") + Item("pic", "p.svg", "image/svg+xml"),
             "<spine toc=\"ncx\">" + Ref("front") + Ref("all") + Ref("front") + Ref("pic") + "</spine>");
    book.files["OEBPS/toc.ncx"] =
        MakeNcx({{"all.xhtml#c1", "1"}, {"all.xhtml#c2", "2"}, {"all.xhtml#nowhere", "3"}, {"p.svg", "Picture"}});
    book.files["OEBPS/front.xhtml"] = Page("<p>Front</p>");
    book.files["OEBPS/all.xhtml"] = Page("<h1 id=\"c1\">1</h1><p>a</p><h1 id=\"c2\">2</h1><p>b</p>");
    WriteLooseBook(dir.path(), book);
    BookLayout layout;
    ASSERT_EQ(ReadBookLayout(dir.path().string(), book.opfPath, layout), 0);
    // A page listed twice counts once, at its first place.
    EXPECT_EQ(layout.pages, (std::vector<std::string>{"OEBPS/front.xhtml", "OEBPS/all.xhtml"}));
    // All four NCX entries become chapters, including the unknown id and the image.
    ASSERT_EQ(layout.chapters.size(), 4u);
    EXPECT_EQ(layout.chapters[0].page, 1);
    EXPECT_EQ(layout.chapters[0].offset, 0u) << "nothing stands before the first heading";
    EXPECT_EQ(layout.chapters[1].page, 1);
    // The second heading comes after the first chapter's text, so its offset is past zero and the
    // chapter is marked splittable.
    EXPECT_GT(layout.chapters[1].offset, 0u);
    EXPECT_TRUE(layout.chapters[1].splittable);
    EXPECT_EQ(layout.chapters[2].offset, 0u) << "an unknown id is taken as the page's beginning";
    EXPECT_EQ(layout.chapters[3].page, -1) << "an image page has no start";
}

// Each case damages the NCX or its declaration, then checks whether reading fails or falls back to
// the nav or to one chapter per page.
TEST(ReadBookLayout, DamagedTablesOfContents) {
    const std::string page = Page("<p>x</p>");
    struct Case {
        const char* name;
        LooseBook book;
        int result;
        TocKind toc;
    };
    // Only an unparsable NCX with no nav to fall back on makes reading fail. An NCX with no
    // entries, with entries outside the book, or missing from the manifest falls back to the
    // spine.
    std::vector<Case> cases = {
        {"an NCX that does not parse, no nav: damaged",
         {"OEBPS/content.opf",
          {{"OEBPS/content.opf",
            Opf2(kNcxItem + Item("c1", "ch1.xhtml"), "<spine toc=\"ncx\">" + Ref("c1") + "</spine>")},
           {"OEBPS/toc.ncx", "<ncx><navMap>"},
           {"OEBPS/ch1.xhtml", page}}},
         -1,
         TocKind::Ncx},
        {"an NCX that does not parse, with a nav: the nav stands in",
         {"OEBPS/content.opf",
          {{"OEBPS/content.opf",
            WithNcx(Opf3(kNcxItem + Item("nav", "nav.xhtml", "application/xhtml+xml", "nav") + Item("c1", "ch1.xhtml"),
                         Ref("c1")))},
           {"OEBPS/toc.ncx", "<ncx><navMap>"},
           {"OEBPS/nav.xhtml", Nav("<ol><li><a href=\"ch1.xhtml\">1</a></li></ol>")},
           {"OEBPS/ch1.xhtml", page}}},
         0,
         TocKind::Nav},
        {"an NCX without entries: one chapter per page",
         {"OEBPS/content.opf",
          {{"OEBPS/content.opf",
            Opf2(kNcxItem + Item("c1", "ch1.xhtml"), "<spine toc=\"ncx\">" + Ref("c1") + "</spine>")},
           {"OEBPS/toc.ncx", MakeNcx({})},
           {"OEBPS/ch1.xhtml", page}}},
         0,
         TocKind::Spine},
        {"an NCX naming files the book lacks: one chapter per page",
         {"OEBPS/content.opf",
          {{"OEBPS/content.opf",
            Opf2(kNcxItem + Item("c1", "ch1.xhtml"), "<spine toc=\"ncx\">" + Ref("c1") + "</spine>")},
           {"OEBPS/toc.ncx", MakeNcx({{"../elsewhere/ch1.xhtml", "1"}})},
           {"OEBPS/ch1.xhtml", page}}},
         0,
         TocKind::Spine},
        {"the spine names an NCX the manifest lacks: one chapter per page",
         {"OEBPS/content.opf",
          {{"OEBPS/content.opf", Opf2(Item("c1", "ch1.xhtml"), "<spine toc=\"ncx\">" + Ref("c1") + "</spine>")},
           {"OEBPS/ch1.xhtml", page}}},
         0,
         TocKind::Spine},
    };
    for (const auto& c : cases) {
        TempDir dir;
        WriteLooseBook(dir.path(), c.book);
        BookLayout layout;
        EXPECT_EQ(ReadBookLayout(dir.path().string(), c.book.opfPath, layout), c.result) << c.name;
        // The toc kind is checked only when reading succeeds, so the first case's toc value is
        // never compared.
        if (c.result == 0) {
            EXPECT_EQ(layout.toc, c.toc) << c.name;
        }
    }
}
