/*
 * Checks that XhtmlPage parses a page into a flat list of elements, each with byte offsets, a
 * parent index and a depth, and that it uses that list to find anchors, pick split points, take
 * titles and decode references. It also checks that Parse and Load refuse unreadable input and
 * give a reason. Test pages are built from a fixed declaration and doctype around a chosen head
 * and body. Expected offsets are therefore found by searching the built text, not written as
 * numbers.
 */
#include "book/XhtmlPage.h"

#include <gtest/gtest.h>

#include <string>

#include "support/platform/TempDir.h"

namespace vell {
namespace {

const std::string kDeclaration = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
const std::string kDoctype =
    "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.1//EN\" \"http://www.w3.org/TR/xhtml11/DTD/xhtml11.dtd\">\n";

// A full page with the given body. The head defaults to a title of "T".
std::string MakePage(const std::string& body, const std::string& head = "<title>T</title>") {
    return kDeclaration + kDoctype + "<html xmlns=\"http://www.w3.org/1999/xhtml\">\n<head>" + head +
           "</head>\n<body>" + body + "</body>\n</html>\n";
}

// n opening divs followed by n closing divs, so the nesting is n levels deep.
std::string Nested(int levels) {
    std::string s;
    for (int i = 0; i < levels; ++i) s += "<div>";
    for (int i = 0; i < levels; ++i) s += "</div>";
    return s;
}

// found and splittable are what Find should report, and the head lets a case place an id outside
// the body.
struct FindCase {
    const char* name;
    std::string body;
    const char* id;
    bool found;
    bool splittable;
    const char* at;  // where the split point starts in the page; nullptr for offset 0
    std::string head = "<title>T</title>";
};

TEST(XhtmlPageTest, FindsTheSplitPointOfAnAnchor) {
    // An anchor's split point rises to an enclosing wrapper only when everything before it in that
    // wrapper is empty elements, blank paragraphs or comments. An image or other text is content
    // and stops the rise. Anchors in tables, lists or running text are found but not splittable.
    // Unknown and empty ids are not found and report offset 0.
    const FindCase cases[] = {
        {"plain", "<p>one</p>\n<h2 id=\"c2\">Two</h2><p>two</p>", "c2", true, true, "<h2 id=\"c2\""},
        {"raised through a wrapper", "<p>one</p><div class=\"w\">\n <section><h2 id=\"c2\">Two</h2></section></div>",
         "c2", true, true, "<div class=\"w\""},
        {"raised over empty elements and comments",
         "<p>one</p><div class=\"w\"><p>&nbsp;</p><br/><!-- here --><p>&#160;</p><h2 id=\"c2\">Two</h2></div>", "c2",
         true, true, "<div class=\"w\""},
        {"not raised over content of the wrapper", "<div><p>one</p>\n<h2 id=\"c2\">Two</h2></div>", "c2", true, true,
         "<h2 id=\"c2\""},
        {"an image is content", "<div><img src=\"a.png\" alt=\"\"/><h1 id=\"c1\">One</h1></div>", "c1", true, true,
         "<h1 id=\"c1\""},
        {"other entities are content", "<p>&mdash;</p><h2 id=\"c2\">Two</h2>", "c2", true, true, "<h2 id=\"c2\""},
        {"page beginning", "\n <div><p> </p><h1 id=\"c1\">One</h1></div><p>x</p>", "c1", true, true, nullptr},
        {"page beginning after blank paragraphs", "<p>&nbsp;</p><p>&#xA0;</p><h2 id=\"c1\">One</h2>", "c1", true, true,
         nullptr},
        {"the body's own id", "<p>one</p>", "b", true, true, nullptr},
        {"in a table", "<p>one</p><table><tr><td><h2 id=\"c2\">Two</h2></td></tr></table>", "c2", true, false,
         "<table>"},
        {"a table cell", "<p>one</p><table><tr><td id=\"c2\">Two</td></tr></table>", "c2", true, false, "<table>"},
        {"in a list item", "<p>one</p><ul><li><a id=\"c2\"/>Two</li></ul>", "c2", true, false, "<ul>"},
        {"in a definition list", "<p>one</p><dl><dt id=\"c2\">Two</dt><dd>x</dd></dl>", "c2", true, false, "<dl>"},
        {"inside running text", "<p>One and <a id=\"c2\"/>two</p>", "c2", true, false, "<a id=\"c2\""},
        {"after a phrase of the same paragraph", "<p><span>One</span><a id=\"c2\"/>two</p>", "c2", true, false,
         "<a id=\"c2\""},
        {"after text directly in the body", "One text\n<h2 id=\"c2\">Two</h2>", "c2", true, false, "<h2 id=\"c2\""},
        {"a name anchor raised to its paragraph", "<p>one</p>\n<p class=\"t\"><a name=\"c2\"></a>Two</p>", "c2", true,
         true, "<p class=\"t\""},
        {"an id wins over a name", "<p>one</p><p><a name=\"c2\"/>x</p><h2 id=\"c2\">Two</h2>", "c2", true, true,
         "<h2 id=\"c2\""},
        {"an id with a reference", "<p>one</p><h2 id=\"a&amp;b\">Two</h2>", "a&b", true, true, "<h2 id=\"a&amp;b\""},
        {"unknown id", "<p>one</p><h2 id=\"c2\">Two</h2>", "c3", false, true, nullptr},
        {"empty id", "<p>one</p><h2 id=\"\">Two</h2>", "", false, true, nullptr},
        {"not in the body", "<p>one</p>", "t", true, false, nullptr, "<title id=\"t\">T</title>"},
    };
    for (const auto& c : cases) {
        std::string body = c.body;
        std::string text = MakePage(body, c.head);
        // The body's id case needs an id on the body.
        if (std::string(c.id) == "b") text.replace(text.find("<body>"), 6, "<body id=\"b\">");
        std::string why;
        auto page = XhtmlPage::Parse(text, &why);
        ASSERT_TRUE(page) << c.name << ": " << why;
        auto anchor = page->Find(c.id);
        EXPECT_EQ(anchor.found, c.found) << c.name;
        EXPECT_EQ(anchor.splittable, c.splittable) << c.name;
        // The first occurrence of at in the built page is the expected offset. Cases whose at is
        // nullptr expect 0.
        std::size_t expected = c.at ? text.find(c.at) : 0;
        ASSERT_NE(expected, std::string::npos) << c.name;
        EXPECT_EQ(anchor.offset, expected) << c.name;
        // For a splittable anchor with an offset past 0, SplitPoint must return the index of the
        // element that starts at that same offset, so Find and SplitPoint agree.
        if (c.found && c.splittable && c.at) {
            int split = page->SplitPoint(c.id);
            ASSERT_GE(split, 0) << c.name;
            EXPECT_EQ(page->Elements()[static_cast<std::size_t>(split)].start, expected) << c.name;
        }
    }
}

TEST(XhtmlPageTest, RecordsElementsWithTheirBytes) {
    // A UTF-8 byte order mark, spaces inside tags, single quotes and an svg prefix shift the
    // bytes, so offsets must come from the parser, not from a naive layout.
    std::string text = "\xEF\xBB\xBF" + kDeclaration + kDoctype +
                       "<html xmlns=\"http://www.w3.org/1999/xhtml\" xmlns:svg=\"http://www.w3.org/2000/svg\">"
                       "<head><title>T</title></head>\n<body  class='b' >"
                       "<p id = 'x'>caf\xC3\xA9 &nbsp; &amp;<br/><br />"
                       "<svg:svg><svg:rect width=\"1\"></svg:rect></svg:svg></p ></body></html>";
    std::string why;
    auto page = XhtmlPage::Parse(text, &why);
    ASSERT_TRUE(page) << why;
    const auto& els = page->Elements();
    // Nine elements in document order. Text and references add no elements.
    ASSERT_EQ(els.size(), 9u);
    const char* names[] = {"html", "head", "title", "body", "p", "br", "br", "svg:svg", "svg:rect"};
    for (std::size_t i = 0; i < 9; ++i) EXPECT_EQ(els[i].qname, names[i]);
    EXPECT_EQ(els[8].localName, "rect");
    EXPECT_EQ(els[7].localName, "svg");
    // start to startEnd must be the start tag and start to end the whole element. A self-closing
    // tag ends where its start tag ends.
    for (const auto& e : els) {
        std::string start = text.substr(e.start, e.startEnd - e.start);
        EXPECT_EQ(start.rfind("<" + e.qname, 0), 0u) << start;
        EXPECT_EQ(start.back(), '>') << start;
        std::string whole = text.substr(e.start, e.end - e.start);
        if (start.size() >= 2 && start[start.size() - 2] == '/') {
            EXPECT_EQ(e.end, e.startEnd) << start;
        } else {
            std::string endTag = whole.substr(whole.rfind("</"));
            EXPECT_EQ(endTag.rfind("</" + e.qname, 0), 0u) << whole;
            EXPECT_EQ(endTag.back(), '>');
        }
        // Each child is one level deeper than its parent and lies inside the parent's bytes.
        if (e.parent >= 0) {
            EXPECT_EQ(e.depth, els[static_cast<std::size_t>(e.parent)].depth + 1);
            EXPECT_GT(e.start, els[static_cast<std::size_t>(e.parent)].start);
            EXPECT_LE(e.end, els[static_cast<std::size_t>(e.parent)].end);
        }
    }
    EXPECT_EQ(els[0].parent, -1);
    EXPECT_EQ(els[0].depth, 0);
    EXPECT_EQ(page->Body(), 3);
    EXPECT_EQ(page->IdOf(4), "x");
    EXPECT_EQ(page->AttributeValue(3, "class"), "b");
    // "</p >" is 5 bytes, so the p element's end includes its end tag with the space in it.
    EXPECT_EQ(text.substr(els[4].end - 5), "</p ></body></html>");
    auto attrs = page->Attributes(4);
    ASSERT_EQ(attrs.size(), 1u);
    // The value span excludes the quotes and the spaces around "=".
    EXPECT_EQ(text.substr(attrs[0].valueStart, attrs[0].valueEnd - attrs[0].valueStart), "x");
    EXPECT_EQ(attrs[0].quote, '\'');
}

TEST(XhtmlPageTest, DecodesReferencesInAttributeValues) {
    // Five named references and decimal and hex character references are decoded, with &#233;
    // becoming two UTF-8 bytes. &nbsp; and a lone & stay as written.
    EXPECT_EQ(XhtmlPage::DecodeReferences("a&amp;b&lt;&gt;&quot;&apos;&#65;&#x42;&#233;&nbsp;&"),
              "a&b<>\"'AB\xC3\xA9&nbsp;&");
}

// Whitespace in a title is collapsed and trimmed. In a title, &nbsp; and &mdash; are resolved. A
// heading's text includes its nested elements' text. A title that is all blank falls back to the
// first heading, and no title at all gives "".
TEST(XhtmlPageTest, TakesTheTitleFromTheHeadElseTheFirstHeading) {
    struct Case {
        const char* name;
        std::string head, body, title;
    } cases[] = {
        {"head title collapsed", "<title>\n  A \t long\n title </title>", "<h1>H</h1>", "A long title"},
        {"references in the title", "<title>Caf&#233;&nbsp;&mdash; caf\xC3\xA9 &amp; co</title>", "",
         "Caf\xC3\xA9 \u2014 caf\xC3\xA9 & co"},
        {"first heading", "", "<p>x</p><h3>Chapter <em>One</em>\n</h3><h1>Other</h1>", "Chapter One"},
        {"empty title, first heading", "<title> </title>", "<h2>Two</h2>", "Two"},
        {"none", "", "<p>text</p>", ""},
    };
    for (const auto& c : cases) {
        std::string why;
        auto page = XhtmlPage::Parse(MakePage(c.body, c.head), &why);
        ASSERT_TRUE(page) << c.name << ": " << why;
        EXPECT_EQ(page->Title(), c.title) << c.name;
    }
}

TEST(XhtmlPageTest, RefusesWhatItCannotReadWithAReason) {
    struct Case {
        const char* name;
        std::string text;
        const char* why;
    } cases[] = {
        {"not well-formed", MakePage("<p>open"), "not well-formed"},
        {"no root", "", "not well-formed"},
        {"declared entities", kDeclaration + "<!DOCTYPE html [<!ENTITY e \"<p>x</p>\">]><html><body>&e;</body></html>",
         "entities"},
        {"UTF-16", std::string("\xFF\xFE<\0h\0", 6), "UTF-16"},
        {"too deep", Nested(300), "deeper"},
    };
    for (const auto& c : cases) {
        std::string why;
        EXPECT_FALSE(XhtmlPage::Parse(c.text, &why)) << c.name;
        EXPECT_NE(why.find(c.why), std::string::npos) << c.name << ": " << why;
    }
}

TEST(XhtmlPageTest, RefusesAPageLargerThanTheCap) {
    test::TempDir dir;
    // kMaxBytes of 'x' plus the markup makes the page larger than the cap, so both Load and Parse
    // must refuse it.
    std::string big = MakePage("<p>" + std::string(XhtmlPage::kMaxBytes, 'x') + "</p>");
    test::WriteFile(dir / "big.xhtml", big);
    std::string why;
    EXPECT_FALSE(XhtmlPage::Load(dir / "big.xhtml", &why));
    EXPECT_NE(why.find("more than"), std::string::npos) << why;
    EXPECT_FALSE(XhtmlPage::Parse(big, &why));
    EXPECT_NE(why.find("more than"), std::string::npos) << why;
    EXPECT_FALSE(XhtmlPage::Load(dir / "missing.xhtml", &why));
    EXPECT_NE(why.find("cannot read"), std::string::npos) << why;

    // The two leading spaces are accepted, and the offsets count them, so the html element's start
    // points at "<html".
    test::WriteFile(dir / "ok.xhtml", "  " + MakePage("<h1 id=\"c\">C</h1>"));
    auto page = XhtmlPage::Load(dir / "ok.xhtml", &why);
    ASSERT_TRUE(page) << why;
    EXPECT_EQ(page->Text().substr(page->Elements()[0].start, 5), "<html");
}

}  // namespace
}  // namespace vell
