/*
 * Tests the page splitter on an EPUB unpacked in a temporary folder. Each test builds a package
 * document and an XHTML page through the Book fixture, calls SplitPage with a page path and an
 * anchor id, and compares the files on disk byte for byte with text built from the same pieces.
 * kHead and kTail wrap every body, so each expected half is a plain concatenation. WellFormed
 * checks each output with expat, and Snapshot records the whole folder so a refused split can be
 * shown to change nothing. The cases cover where the cut falls, link rewriting in pages, nav and
 * NCX, the manifest and spine additions, the new file's name, and refusals.
 */
#include "book/PageSplitter.h"

#include <expat.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "support/platform/TempDir.h"

namespace vell {
namespace {

namespace fs = std::filesystem;

// The fixed prologue of every test page, up to and including the opening body tag. Every expected
// half repeats it verbatim, so the tests require both files to keep these bytes. Its stylesheet
// link points one folder up, where one test writes OEBPS/s.css.
const std::string kHead =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.1//EN\" \"http://www.w3.org/TR/xhtml11/DTD/xhtml11.dtd\">\n"
    "<html xmlns=\"http://www.w3.org/1999/xhtml\" xmlns:epub=\"http://www.idpf.org/2007/ops\" xml:lang=\"en\">\n"
    "<head><title>Book</title><link rel=\"stylesheet\" type=\"text/css\" href=\"../s.css\"/></head>\n"
    "<body class=\"b\">";
// Closes body and html. Every expected half ends with exactly these bytes.
const std::string kTail = "</body>\n</html>\n";

// Whether a text is well-formed XML, read as a reading system would (undeclared XHTML
// entities pass, nothing outside is loaded).
bool WellFormed(const std::string& text) {
    // A null encoding lets expat take the encoding from the XML declaration, which is utf-8 in
    // kHead.
    XML_Parser p = XML_ParserCreate(nullptr);
    XML_UseForeignDTD(p, XML_TRUE);
    // The whole text goes in one call marked final, so an element left open at the end fails the
    // parse instead of waiting for more input. The size is cast to int, so a page must stay under
    // INT_MAX bytes.
    bool ok = XML_Parse(p, text.data(), static_cast<int>(text.size()), XML_TRUE) == XML_STATUS_OK;
    XML_ParserFree(p);
    return ok;
}

// Maps each entry's path, relative to root and with forward slashes, to its bytes, or to the
// marker "<folder>" for anything that is not a regular file. Comparing two snapshots catches any
// file or folder that was added, removed or changed.
std::map<std::string, std::string> Snapshot(const fs::path& root) {
    std::map<std::string, std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        std::string rel = fs::relative(entry.path(), root).generic_string();
        out[rel] = entry.is_regular_file() ? test::ReadFile(entry.path()) : std::string("<folder>");
    }
    return out;
}

// Builds a ManifestItem in field order id, href, path, media type, properties. href is relative to
// the package folder and path to the book root, as in Item("ch", "Text/ch.xhtml",
// "OEBPS/Text/ch.xhtml"). An item of the default XHTML type becomes a spine page in Book.
ManifestItem Item(const std::string& id, const std::string& href, const std::string& path,
                  const std::string& mediaType = "application/xhtml+xml", const std::string& properties = "") {
    return {id, href, path, mediaType, properties};
}

// A book unpacked in a temporary folder: its package document in OEBPS/, the page to cut in
// OEBPS/Text/ch.xhtml, and a layout filled by hand to match.
struct Book {
    // Root of the unpacked book; every path below is joined to it.
    test::TempDir dir;
    BookLayout layout;
    std::string opf;

    // Writes the package text and the page, then each extra file keyed by its path from the root.
    // The layout is then filled by hand and is never read from opfText, so a test that changes the
    // package text must pass a manifest that matches it.
    Book(const std::string& page, const std::string& opfText, std::vector<ManifestItem> manifest,
         std::map<std::string, std::string> others = {}) {
        opf = opfText;
        test::WriteFile(dir / "OEBPS/content.opf", opf);
        test::WriteFile(dir / "OEBPS/Text/ch.xhtml", page);
        for (const auto& [path, bytes] : others) test::WriteFile(dir / path, bytes);
        layout.packagePath = "OEBPS/content.opf";
        layout.packageFolder = "OEBPS/";
        layout.version = "3.0";
        layout.manifest = std::move(manifest);
        for (const auto& m : layout.manifest) {
            // If several items match, the last one wins for both the NCX and the nav path. The nav
            // test is a substring search on properties.
            if (m.mediaType == "application/x-dtbncx+xml") layout.ncxPath = m.path;
            if (m.properties.find("nav") != std::string::npos) layout.navPath = m.path;
            // Every XHTML item, the nav document included, becomes both a spine entry and a page,
            // in manifest order.
            if (m.mediaType == "application/xhtml+xml") {
                layout.spine.push_back({m.id, m.path, true, true, ""});
                layout.pages.push_back(m.path);
            }
        }
    }
    // Reads a file by its path from the book root.
    std::string Read(const std::string& path) const { return test::ReadFile(dir / path); }
};

// A minimal EPUB 3 package whose page item and itemref the caller may replace; an empty itemref
// gives a spine without the page. Tests rebuild the expected package with this same function. That
// means the splitter must insert each new line after the original, joined by a newline and four
// spaces.
std::string SimpleOpf(
    const std::string& chItem = "<item id=\"ch\" href=\"Text/ch.xhtml\" media-type=\"application/xhtml+xml\"/>",
    const std::string& chItemref = "<itemref idref=\"ch\"/>") {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<package xmlns=\"http://www.idpf.org/2007/opf\" version=\"3.0\" unique-identifier=\"uid\">\n"
           "  <metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:identifier id=\"uid\">x</dc:identifier>"
           "</metadata>\n  <manifest>\n    " +
           chItem + "\n  </manifest>\n  <spine>\n    " + chItemref + "\n  </spine>\n</package>\n";
}

// One cut of a page body. The test expects the first file to be kHead + before + closings + kTail
// and the second to be kHead + reopened + after + kTail.
struct HalvesCase {
    const char* name;
    std::string before;    // the body up to the split point
    std::string after;     // the split point and the rest of the body
    std::string closings;  // what the first half closes
    std::string reopened;  // what the second half opens again
    // The id at which the second half starts.
    const char* anchor;
};

TEST(PageSplitterTest, CutsThePageIntoTwoWellFormedHalves) {
    // In these cases nothing is closed or reopened at body level. Inside a wrapper the first half
    // closes it, and the second opens a copy without its id attribute. The copy keeps the class,
    // the prefix, the quote style and the space before ">". Closing tags are written plainly, as
    // "</epub:section>". The anchor may be an a element with name instead of an id. When it begins
    // a paragraph, the whole paragraph moves.
    const HalvesCase cases[] = {
        {"directly in the body", "\n<h1 id=\"c1\">One</h1>\n<p>First&nbsp;one.</p>\n",
         "<h1 id=\"c2\">Two</h1>\n<p>Second.</p>\n", "", "", "c2"},
        {"inside a wrapper", "\n<div id=\"wrap\" class=\"Section1\">\n<h1 id=\"c1\">One</h1><p>One.</p>\n",
         "<div class=\"x\"><h2 id=\"c2\">Two</h2></div><p>Two.</p>\n</div>\n<p>After.</p>\n", "</div>",
         "<div class=\"Section1\">", "c2"},
        {"nested, prefixed and single-quoted",
         "<div id='a' class='A'><epub:section id = \"s\" epub:type=\"chapter\" ><p>One.</p>",
         "<p><a name=\"c2\"/>Two</p></epub:section ></div>", "</epub:section></div>",
         "<div class='A'><epub:section epub:type=\"chapter\" >", "c2"},
    };
    // The fixed cases go into a vector so that the generated long case can be appended.
    std::vector<HalvesCase> all(std::begin(cases), std::end(cases));
    // Far into a long page, past the pieces the parser is fed in.
    std::string longBefore = "<div class=\"Section1\">";
    // Each paragraph is about 40 bytes, so the cut falls roughly 160,000 bytes into the page.
    for (int i = 0; i < 4000; ++i) longBefore += "<p class=\"MsoNormal\">Paragraph " + std::to_string(i) + ".</p>\n";
    all.push_back({"far into a long page", longBefore, "<p class=\"c\"><a name=\"c2\"></a>Two</p></div>", "</div>",
                   "<div class=\"Section1\">", "c2"});
    for (const auto& c : all) {
        // The page is built from the same pieces the expectations use, so any byte the splitter
        // alters outside the cut shows up as a mismatch.
        std::string page = kHead + c.before + c.after + kTail;
        // The page is the only manifest item, so the layout has a single spine page and no NCX or
        // nav.
        Book book(page, SimpleOpf(), {Item("ch", "Text/ch.xhtml", "OEBPS/Text/ch.xhtml")});
        SplitOutcome out;
        std::string why;
        // 0 means success; on failure why holds the reason, which is printed with the case name.
        ASSERT_EQ(SplitPage(book.dir.path(), book.layout, "OEBPS/Text/ch.xhtml", c.anchor, out, &why), 0)
            << c.name << ": " << why;
        // No other file is named ch-2.xhtml, so the new page takes that name in the page's own
        // folder.
        EXPECT_EQ(out.newPath, "OEBPS/Text/ch-2.xhtml") << c.name;
        std::string first = book.Read("OEBPS/Text/ch.xhtml");
        std::string second = book.Read(out.newPath);
        EXPECT_TRUE(WellFormed(first)) << c.name << "\n" << first;
        EXPECT_TRUE(WellFormed(second)) << c.name << "\n" << second;
        // Every byte outside the cut is the page's own.
        EXPECT_EQ(first, kHead + c.before + c.closings + kTail) << c.name;
        EXPECT_EQ(second, kHead + c.reopened + c.after + kTail) << c.name;
    }
}

// Checks which links are expected to change. An id is expected to move only when its element lies
// after the cut: c2, p3, pg2 and end, in document order. A link is rewritten only when it names a
// moved id from the other half or from another file. In the first half "#c2" becomes
// "ch-2.xhtml#c2". In the second half "#c1", "#wrap" and "#top" gain "ch.xhtml", because those ids
// stayed behind, with wrap dropped from the reopened div. Links such as "#p3" in the second half,
// '#top' in the first, and "ch.xhtml#c1" already resolve and are left alone.
TEST(PageSplitterTest, RewritesEveryReferenceToAMovedId) {
    const std::string before =
        "\n<div id=\"wrap\" class=\"Section1\"><a id=\"top\"></a>\n<h1 id=\"c1\">One</h1>\n"
        "<p>See <a href=\"#c2\">two</a>, <a href='#top'>top</a>, <a href=\"ch.xhtml#p3\">p3</a>.</p>\n";
    const std::string after =
        "<h1 id=\"c2\">Two</h1>\n"
        "<p id=\"p3\"><a href=\"#c1\">back</a> <a href=\"#p3\">self</a> <a href=\"ch.xhtml#c1\">one</a> "
        "<a href=\"ch.xhtml#c2\">two</a> <a href=\"#wrap\">wrap</a></p>\n<span id=\"pg2\"/>\n</div>\n"
        "<p id=\"end\">Tail <a href=\"#top\">top</a></p>\n";
    const std::string page = kHead + before + after + kTail;
    // Only the links to moved ids change here. "./ch.xhtml#p%33" names p3 by a percent-escaped
    // fragment, and its rewrite drops the "./". The bare file link, the local "#c2", which this
    // page defines itself, the absolute URL and the link to c1 keep their bytes. The xlink:href
    // inside SVG is rewritten as well.
    const std::string other =
        kHead +
        "<p><a href=\"ch.xhtml#c2\">a</a> <a href=\"ch.xhtml#c1\">b</a> <a href=\"ch.xhtml\">c</a> "
        "<a href=\"./ch.xhtml#p%33\">d</a> <a href=\"#c2\">own</a> <a href=\"http://x.org/ch.xhtml#c2\">e</a></p>"
        "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\">"
        "<a xlink:href=\"ch.xhtml#end\"><text>f</text></a></svg><p id=\"c2\">x</p>" +
        kTail;
    const std::string nav =
        kHead +
        "<nav epub:type=\"toc\"><ol><li><a href=\"Text/ch.xhtml#c1\">One</a></li>"
        "<li><a href=\"Text/ch.xhtml#c2\">Two</a></li></ol></nav>"
        "<nav epub:type=\"landmarks\"><ol><li><a epub:type=\"bodymatter\" href=\"Text/ch.xhtml#c2\">B</a></li>"
        "</ol></nav>" +
        kTail;
    const std::string ncx =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ncx xmlns=\"http://www.daisy.org/z3986/2005/ncx/\" "
        "version=\"2005-1\"><head/><docTitle><text>T</text></docTitle><navMap>\n"
        "<navPoint id=\"n1\"><navLabel><text>One</text></navLabel><content src=\"Text/ch.xhtml#c1\"/></navPoint>\n"
        "<navPoint id=\"n2\"><navLabel><text>Two</text></navLabel><content src=\"Text/ch.xhtml#c2\"/></navPoint>\n"
        "</navMap><pageList><pageTarget id=\"p2\" type=\"normal\" value=\"2\"><navLabel><text>2</text></navLabel>"
        "<content src=\"Text/ch.xhtml#pg2\"/></pageTarget></pageList></ncx>\n";
    const std::string opf =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<package xmlns=\"http://www.idpf.org/2007/opf\" version=\"3.0\" unique-identifier=\"uid\">\n"
        "  <metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:identifier id=\"uid\">x</dc:identifier>"
        "<dc:title>Book</dc:title></metadata>\n"
        "  <manifest>\n"
        "    <item id=\"nav\" href=\"nav.xhtml\" media-type=\"application/xhtml+xml\" properties=\"nav\"/>\n"
        "    <item id=\"ncx\" href=\"toc.ncx\" media-type=\"application/x-dtbncx+xml\"/>\n"
        "    <item id=\"ch\" href=\"Text/ch.xhtml\" media-type=\"application/xhtml+xml\"/>\n"
        "    <item id=\"ch-2\" href=\"Text/other.xhtml\" media-type=\"application/xhtml+xml\"/>\n"
        "  </manifest>\n"
        "  <spine toc=\"ncx\">\n"
        "    <itemref idref=\"ch\" linear=\"yes\"/>\n"
        "    <itemref idref=\"ch-2\"/>\n"
        "    <itemref idref=\"ch\"/>\n"
        "  </spine>\n"
        "  <guide>\n"
        "    <reference type=\"text\" title=\"Two\" href=\"Text/ch.xhtml#c2\"/>\n"
        "    <reference type=\"toc\" title=\"One\" href=\"Text/ch.xhtml#c1\"/>\n"
        "  </guide>\n"
        "</package>\n";
    Book book(
        page, opf,
        {Item("nav", "nav.xhtml", "OEBPS/nav.xhtml", "application/xhtml+xml", "nav"),
         Item("ncx", "toc.ncx", "OEBPS/toc.ncx", "application/x-dtbncx+xml"),
         Item("ch", "Text/ch.xhtml", "OEBPS/Text/ch.xhtml"),
         Item("ch-2", "Text/other.xhtml", "OEBPS/Text/other.xhtml")},
        {{"OEBPS/Text/other.xhtml", other}, {"OEBPS/nav.xhtml", nav}, {"OEBPS/toc.ncx", ncx}, {"OEBPS/s.css", "p{}"}});
    SplitOutcome out;
    std::string why;
    ASSERT_EQ(SplitPage(book.dir.path(), book.layout, "OEBPS/Text/ch.xhtml", "c2", out, &why), 0) << why;
    ASSERT_EQ(out.newPath, "OEBPS/Text/ch-2.xhtml");
    // The test expects the moved ids in document order.
    EXPECT_EQ(out.movedIds, (std::vector<std::string>{"c2", "p3", "pg2", "end"}));

    // Applies each pair once, to the first match in the text as it stands, in list order. A
    // pattern that is absent fails the test rather than passing silently. The text is taken by
    // value, so the caller's copy stays unchanged.
    auto replaced = [](std::string text, const std::vector<std::pair<std::string, std::string>>& changes) {
        for (const auto& [from, to] : changes) {
            auto at = text.find(from);
            EXPECT_NE(at, std::string::npos) << from;
            if (at != std::string::npos) text.replace(at, from.size(), to);
        }
        return text;
    };
    std::string first = book.Read("OEBPS/Text/ch.xhtml");
    std::string second = book.Read(out.newPath);
    // The first half is the original before-part plus the closing of the wrapper div.
    EXPECT_EQ(first, replaced(kHead + before + "</div>" + kTail,
                              {{"\"#c2\"", "\"ch-2.xhtml#c2\""}, {"\"ch.xhtml#p3\"", "\"ch-2.xhtml#p3\""}}));
    // The second half begins with the wrapper reopened without its id.
    EXPECT_EQ(second,
              replaced(kHead + "<div class=\"Section1\">" + after + kTail, {{"\"#c1\"", "\"ch.xhtml#c1\""},
                                                                            {"\"ch.xhtml#c2\"", "\"ch-2.xhtml#c2\""},
                                                                            {"\"#wrap\"", "\"ch.xhtml#wrap\""},
                                                                            {"\"#top\"", "\"ch.xhtml#top\""}}));
    EXPECT_TRUE(WellFormed(first));
    EXPECT_TRUE(WellFormed(second));
    EXPECT_EQ(book.Read("OEBPS/Text/other.xhtml"), replaced(other, {{"\"ch.xhtml#c2\"", "\"ch-2.xhtml#c2\""},
                                                                    {"\"./ch.xhtml#p%33\"", "\"ch-2.xhtml#p%33\""},
                                                                    {"\"ch.xhtml#end\"", "\"ch-2.xhtml#end\""}}));
    // The pair appears twice because each pair rewrites only the first remaining match: the toc
    // entry first, then the landmarks entry.
    EXPECT_EQ(book.Read("OEBPS/nav.xhtml"), replaced(nav, {{"\"Text/ch.xhtml#c2\"", "\"Text/ch-2.xhtml#c2\""},
                                                           {"\"Text/ch.xhtml#c2\"", "\"Text/ch-2.xhtml#c2\""}}));
    // Both the chapter link and the pageList target for the moved span pg2 are rewritten; the link
    // to c1 is not.
    EXPECT_EQ(book.Read("OEBPS/toc.ncx"), replaced(ncx, {{"\"Text/ch.xhtml#c2\"", "\"Text/ch-2.xhtml#c2\""},
                                                         {"\"Text/ch.xhtml#pg2\"", "\"Text/ch-2.xhtml#pg2\""}}));
    // The id "ch-2" is taken, so the new item is "ch-3"; it follows the page's item and its
    // first itemref only, and the rest stays byte for byte.
    EXPECT_EQ(book.Read("OEBPS/content.opf"),
              replaced(opf, {{"media-type=\"application/xhtml+xml\"/>\n    <item id=\"ch-2\"",
                              "media-type=\"application/xhtml+xml\"/>\n    <item id=\"ch-3\" href=\"Text/ch-2.xhtml\" "
                              "media-type=\"application/xhtml+xml\"/>\n    <item id=\"ch-2\""},
                             {"<itemref idref=\"ch\" linear=\"yes\"/>",
                              "<itemref idref=\"ch\" linear=\"yes\"/>\n    <itemref idref=\"ch-3\" linear=\"yes\"/>"},
                             {"\"Text/ch.xhtml#c2\"", "\"Text/ch-2.xhtml#c2\""}}));
    // A file that is not a page keeps its bytes.
    EXPECT_EQ(book.Read("OEBPS/s.css"), "p{}");
}

// The inserted script puts a script element in the head, which both halves share. The first half
// holds the MathML and the second the SVG. In these cases nav and cover-image stay on the page's
// own item only. scripted and remote-resources appear on both items only when the original
// declared them. mathml and svg are kept only when they were declared and that half holds the
// element. A half left with no properties is written as "/>" with no attribute.
TEST(PageSplitterTest, RecomputesThePropertiesOfEachHalf) {
    std::string page = kHead +
                       "<h1 id=\"c1\">One</h1><math xmlns=\"http://www.w3.org/1998/Math/MathML\"><mi>x</mi></math>"
                       "<h1 id=\"c2\">Two</h1><svg xmlns=\"http://www.w3.org/2000/svg\"/>" +
                       kTail;
    // A replace of zero characters inserts the script just before </head>.
    page.replace(page.find("</head>"), 0, "<script type=\"text/javascript\">var a = 1;</script>");
    struct Case {
        const char* properties;
        std::string firstItem;  // the page's item afterwards, from its properties on
        std::string newItem;    // what the new item declares
    } cases[] = {
        {"nav scripted mathml svg cover-image", " properties=\"nav scripted mathml cover-image\"/>",
         " properties=\"scripted svg\"/>"},
        {"svg", "/>", " properties=\"svg\"/>"},
        {"mathml", " properties=\"mathml\"/>", "/>"},
        {"remote-resources", " properties=\"remote-resources\"/>", " properties=\"remote-resources\"/>"},
    };
    for (const auto& c : cases) {
        std::string item = std::string("<item id=\"ch\" href=\"Text/ch.xhtml\" media-type=\"application/xhtml+xml\" ") +
                           "properties=\"" + c.properties + "\"/>";
        Book book(page, SimpleOpf(item),
                  {Item("ch", "Text/ch.xhtml", "OEBPS/Text/ch.xhtml", "application/xhtml+xml", c.properties)});
        SplitOutcome out;
        std::string why;
        ASSERT_EQ(SplitPage(book.dir.path(), book.layout, "OEBPS/Text/ch.xhtml", "c2", out, &why), 0) << why;
        // The new item follows the page's item, and its itemref follows the page's itemref, each
        // on the next indented line.
        std::string expected =
            SimpleOpf("<item id=\"ch\" href=\"Text/ch.xhtml\" media-type=\"application/xhtml+xml\"" + c.firstItem +
                          "\n    <item id=\"ch-2\" href=\"Text/ch-2.xhtml\" "
                          "media-type=\"application/xhtml+xml\"" +
                          c.newItem,
                      "<itemref idref=\"ch\"/>\n    <itemref idref=\"ch-2\"/>");
        EXPECT_EQ(book.Read("OEBPS/content.opf"), expected) << c.properties;
    }
}

// An EPUB 2 package with an opf: prefix and no whitespace. The new item and itemref are expected
// to use the same prefix, to carry no indentation and to copy linear="no". The page's item and
// itemref are last in their lists, so the additions land right before the closing tags.
TEST(PageSplitterTest, WritesThePrefixOfThePackageElements) {
    std::string page = kHead + "<p>One</p>\n<h1 id=\"c2\">Two</h1>" + kTail;
    std::string opf =
        "<?xml version=\"1.0\"?>\n<opf:package xmlns:opf=\"http://www.idpf.org/2007/opf\" version=\"2.0\" "
        "unique-identifier=\"uid\"><opf:metadata/><opf:manifest><opf:item id=\"ch\" href=\"Text/ch.xhtml\" "
        "media-type=\"application/xhtml+xml\"/></opf:manifest><opf:spine><opf:itemref idref=\"ch\" linear=\"no\"/>"
        "</opf:spine></opf:package>";
    Book book(page, opf, {Item("ch", "Text/ch.xhtml", "OEBPS/Text/ch.xhtml")});
    SplitOutcome out;
    std::string why;
    ASSERT_EQ(SplitPage(book.dir.path(), book.layout, "OEBPS/Text/ch.xhtml", "c2", out, &why), 0) << why;
    std::string expected = opf;
    expected.replace(expected.find("</opf:manifest>"), 0,
                     "<opf:item id=\"ch-2\" href=\"Text/ch-2.xhtml\" media-type=\"application/xhtml+xml\"/>");
    expected.replace(expected.find("</opf:spine>"), 0, "<opf:itemref idref=\"ch-2\" linear=\"no\"/>");
    EXPECT_EQ(book.Read("OEBPS/content.opf"), expected);
}

// The number after "ch-" rises until no file on disk and no manifest path matches, ignoring case.
// CH-2.XHTML blocks ch-2. ch-2 on disk together with Ch-3 in the manifest leads to ch-4.
TEST(PageSplitterTest, NamesTheNewFileApartFromEveryFileOfTheBook) {
    struct Case {
        const char* name;
        std::vector<std::string> onDisk;    // in OEBPS/Text
        std::vector<std::string> manifest;  // further manifest paths
        const char* expected;
    } cases[] = {
        {"free", {}, {}, "OEBPS/Text/ch-2.xhtml"},
        {"taken on disk", {"ch-2.xhtml"}, {}, "OEBPS/Text/ch-3.xhtml"},
        {"taken in another case", {"CH-2.XHTML"}, {}, "OEBPS/Text/ch-3.xhtml"},
        {"taken in the manifest only", {"ch-2.xhtml"}, {"OEBPS/Text/Ch-3.xhtml"}, "OEBPS/Text/ch-4.xhtml"},
    };
    for (const auto& c : cases) {
        std::string page = kHead + "<p>One</p><h1 id=\"c2\">Two</h1>" + kTail;
        std::vector<ManifestItem> manifest{Item("ch", "Text/ch.xhtml", "OEBPS/Text/ch.xhtml")};
        for (std::size_t i = 0; i < c.manifest.size(); ++i)
            manifest.push_back(Item("m" + std::to_string(i), "x", c.manifest[i], "image/png"));
        Book book(page, SimpleOpf(), manifest);
        // The blocking files are written after Book is built, into the page's folder.
        for (const auto& name : c.onDisk) test::WriteFile(book.dir / ("OEBPS/Text/" + name), "taken");
        SplitOutcome out;
        std::string why;
        ASSERT_EQ(SplitPage(book.dir.path(), book.layout, "OEBPS/Text/ch.xhtml", "c2", out, &why), 0) << why;
        EXPECT_EQ(out.newPath, c.expected) << c.name;
        // A file that blocked a name keeps its bytes.
        for (const auto& name : c.onDisk) EXPECT_EQ(book.Read("OEBPS/Text/" + name), "taken") << c.name;
        // Adding 6 skips "OEBPS/", so the search looks for the href relative to the package
        // folder, for example "Text/ch-3.xhtml".
        EXPECT_NE(book.Read("OEBPS/content.opf").find(std::string("href=\"") + (c.expected + 6) + "\""),
                  std::string::npos)
            << c.name;
    }
}

// Every refusal is expected to return -1, to give a reason containing the case's phrase, to leave
// the folder exactly as before and to leave newPath empty. The anchors cover four refusals: an id
// the page lacks, an id inside a table cell, one in the middle of running text, and c1, which
// opens the body so nothing would stay before the cut. other.xhtml links to c2, so any link edit
// made before the refusal would show in the snapshot.
TEST(PageSplitterTest, LeavesTheBookAsItWasWhenItCannotSplit) {
    const std::string page = kHead +
                             "<h1 id=\"c1\">One</h1><p>One <a id=\"inline\"/>more.</p>"
                             "<table><tr><td id=\"cell\">x</td></tr></table><h1 id=\"c2\">Two</h1>" +
                             kTail;
    const std::string other = kHead + "<p><a href=\"ch.xhtml#c2\">two</a></p>" + kTail;
    struct Case {
        const char* name;
        const char* anchor;
        std::string page;  // the page to cut
        std::function<void(Book&)> damage;
        const char* why;
    } cases[] = {
        {"unknown anchor", "c9", "OEBPS/Text/ch.xhtml", [](Book&) {}, "has the id"},
        {"anchor in a table", "cell", "OEBPS/Text/ch.xhtml", [](Book&) {}, "cannot be cut"},
        {"anchor in running text", "inline", "OEBPS/Text/ch.xhtml", [](Book&) {}, "cannot be cut"},
        {"anchor at the beginning", "c1", "OEBPS/Text/ch.xhtml", [](Book&) {}, "nothing to cut"},
        {"page not in the manifest", "c2", "OEBPS/Text/none.xhtml", [](Book&) {}, "manifest"},
        {"the NCX cannot be read", "c2", "OEBPS/Text/ch.xhtml",
         [](Book& b) {
             // The layout names an NCX, and a folder made at that path makes reading it fail; the
             // reason is expected to name toc.ncx.
             b.layout.ncxPath = "OEBPS/toc.ncx";
             fs::create_directories(b.dir / "OEBPS/toc.ncx");
         },
         "toc.ncx"},
        {"the spine does not name the page", "c2", "OEBPS/Text/ch.xhtml",
         [](Book& b) {
             // The package is rewritten with an empty spine while the layout still lists the page,
             // so only the package text lacks the itemref.
             test::WriteFile(
                 b.dir / "OEBPS/content.opf",
                 SimpleOpf("<item id=\"ch\" href=\"Text/ch.xhtml\" media-type=\"application/xhtml+xml\"/>", ""));
         },
         "spine"},
        {"the page is damaged", "c2", "OEBPS/Text/ch.xhtml",
         [&](Book& b) { test::WriteFile(b.dir / "OEBPS/Text/ch.xhtml", page + "<p>"); }, "not well-formed"},
    };
    for (const auto& c : cases) {
        Book book(page, SimpleOpf(),
                  {Item("ch", "Text/ch.xhtml", "OEBPS/Text/ch.xhtml"),
                   Item("other", "Text/other.xhtml", "OEBPS/Text/other.xhtml")},
                  {{"OEBPS/Text/other.xhtml", other}});
        // The damage is applied before the snapshot, so the damaged state is the baseline the
        // failed split must keep.
        c.damage(book);
        auto before = Snapshot(book.dir.path());
        SplitOutcome out;
        std::string why;
        // EXPECT rather than ASSERT, so the reason, the snapshot and newPath are still checked
        // when the return value is wrong.
        EXPECT_EQ(SplitPage(book.dir.path(), book.layout, c.page, c.anchor, out, &why), -1) << c.name;
        EXPECT_NE(why.find(c.why), std::string::npos) << c.name << ": " << why;
        EXPECT_EQ(Snapshot(book.dir.path()), before) << c.name;
        EXPECT_TRUE(out.newPath.empty()) << c.name;
    }
}

// Other pages are only edited for their links: one the book lacks, or one that is no XML, does not
// stop the split and is left as it is.
TEST(PageSplitterTest, PagesThatCannotBeEditedDoNotStopTheSplit) {
    const std::string page = kHead + "<h1 id=\"c1\">One</h1><p>a</p><h1 id=\"c2\">Two</h1><p>b</p>" + kTail;
    // Text after </html> makes this page not well-formed, yet it holds a link to c2 that would
    // otherwise be rewritten.
    const std::string damaged = kHead + "<p><a href=\"ch.xhtml#c2\">two</a></p>" + kTail + "<p>#";
    // The item "gone" is listed in the manifest, but its file is never written.
    Book book(page, SimpleOpf(),
              {Item("ch", "Text/ch.xhtml", "OEBPS/Text/ch.xhtml"),
               Item("other", "Text/other.xhtml", "OEBPS/Text/other.xhtml"),
               Item("gone", "Text/gone.xhtml", "OEBPS/Text/gone.xhtml")},
              {{"OEBPS/Text/other.xhtml", damaged}});
    SplitOutcome out;
    std::string why;
    ASSERT_EQ(SplitPage(book.dir.path(), book.layout, "OEBPS/Text/ch.xhtml", "c2", out, &why), 0) << why;
    EXPECT_EQ(book.Read("OEBPS/Text/other.xhtml"), damaged);
    // A manifest page that is missing on disk is not created by the split.
    EXPECT_FALSE(fs::exists(book.dir / "OEBPS/Text/gone.xhtml"));
    // The moved heading is expected in the new file unchanged.
    EXPECT_NE(book.Read(out.newPath).find("<h1 id=\"c2\">Two</h1>"), std::string::npos);
}

}  // namespace
}  // namespace vell
