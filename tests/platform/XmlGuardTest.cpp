/*
 * Exercises XmlGuard::Check and XmlGuard::Walk. Check takes a text, a byte cap and a reading, and
 * returns a result holding a refusal kind and a reason. Walk makes the same check while reporting
 * elements, text and other nodes to a Visitor. The tables cover the nesting limit of 256 levels,
 * markup a tree reader could end in another place, well-formedness, the size cap and hostile
 * nesting or entity texts. Recorder turns a walk into a list of strings so whole event sequences
 * can be compared.
 */
#include "platform/XmlGuard.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

using namespace vell;
using Refusal = XmlGuard::Refusal;
using Reading = XmlGuard::Reading;

namespace {

// Default cap of 1 MiB, far above the texts in the tables, so only SizeCap, with caps of its own,
// meets TooLarge.
constexpr std::size_t kCap = 1u << 20;

// Concatenates times copies of piece, reserving the whole length first; times of zero gives an
// empty string.
std::string Repeat(const std::string& piece, int times) {
    std::string out;
    out.reserve(piece.size() * static_cast<std::size_t>(times));
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

// Runs Check and keeps only the refusal kind, defaulting to the declared reading and the 1 MiB
// cap.
Refusal Verdict(const std::string& text, Reading reading = Reading::Declared, std::size_t cap = kCap) {
    return XmlGuard::Check(text, cap, reading).refusal;
}

// Records what a walk reports, one line per event.
class Recorder : public XmlGuard::Visitor {
public:
    // Pending text is flushed first so it lands before the element that follows it; an opening
    // shows as '<name:depth', e.g. '<r:1' for a root.
    void StartElement(std::string_view name, int depth) override {
        Flush();
        events.push_back("<" + std::string(name) + ":" + std::to_string(depth));
    }
    void EndElement(int depth) override {
        Flush();
        events.push_back("/" + std::to_string(depth));
    }
    // Pieces are joined until the next event, so however the walk splits a run of text, such as
    // plain text around a CDATA section, the run becomes one quoted event.
    void Text(std::string_view bytes) override { text += bytes; }
    void OtherNode() override {
        Flush();
        events.push_back("other");
    }
    // Emits the pending text in single quotes and empties it; the walk tests call it once more
    // after Walk so no text is left unrecorded.
    void Flush() {
        if (!text.empty()) events.push_back("'" + text + "'");
        text.clear();
    }
    std::vector<std::string> events;
    std::string text;
};

}  // namespace

// Each construct the parser reads, repeated once per level of nesting: the real depth is what
// counts, whatever the construct holds, and a construct the tree reader would split otherwise
// is refused at any depth.
TEST(XmlGuard, DepthThroughEveryConstruct) {
    // One construct per row: prefix goes once at the start, open and close repeat once per level,
    // and the three refusals are expected at 255, 256 and 257 levels.
    struct Case {
        const char* name;
        std::string prefix;
        std::string open;   // one level
        std::string close;  // closes one level
        Refusal at255, at256, at257;
    };
    const Refusal ok = Refusal::None, deep = Refusal::TooDeep, split = Refusal::AmbiguousMarkup;
    // The limit allows 256 levels: plain nesting passes at 256 and is TooDeep at 257. Each open of
    // the empty-element row also holds a child, so at 256 opens the innermost child sits on level
    // 257 and is refused. Rows marked split are refused at every depth because the construct
    // itself is refused, whatever its nesting.
    const std::vector<Case> cases = {
        {"plain elements", "", "<a>", "</a>", ok, ok, deep},
        {"elements with attributes", "", "<a id=\"x\" b='y'>", "</a >", ok, ok, deep},
        {"comments holding closing tags", "", "<a><!-- </a></a> -->", "</a>", ok, ok, deep},
        {"comments holding opening tags", "", "<a><!--<navPoint><navLabel>-->", "</a>", ok, ok, deep},
        {"sections holding tags", "", "<a><![CDATA[</a><b>]]>", "</a>", ok, ok, deep},
        {"attributes holding '>' and tags", "", "<a x=\"/>\" y='&gt;&lt;/a&gt;>'>", "</a>", ok, ok, deep},
        {"processing instructions without '>'", "", "<a><?p x='1'?>", "</a>", ok, ok, deep},
        {"processing instructions with a quoted '>'", "", "<a><?p x=\">\"?>", "</a>", split, split, split},
        {"document type with an external subset",
         "<!DOCTYPE a PUBLIC \"-//NISO//DTD ncx 2005-1//EN\" \"http://www.daisy.org/z3986/2005/ncx-2005-1.dtd\">",
         "<a>", "</a>", ok, ok, deep},
        {"document type with an internal subset", "<!DOCTYPE a [<!ELEMENT a ANY>]>", "<a>", "</a>", split, split,
         split},
        {"empty elements count as a level", "", "<a><b/><c x=\"1\"/>", "</a>", ok, deep, deep},
        {"text and references between levels", "", "<a>x &amp; &#x4e2d; &nbsp;", "</a>", ok, ok, deep},
    };
    for (const auto& c : cases) {
        // Builds the text at each of the three depths; a row's prefix, such as a document type, is
        // written only once.
        for (auto [depth, expected] : {std::pair{255, c.at255}, std::pair{256, c.at256}, std::pair{257, c.at257}}) {
            std::string text = c.prefix + Repeat(c.open, depth) + Repeat(c.close, depth);
            auto result = XmlGuard::Check(text, kCap, Reading::Declared);
            EXPECT_EQ(result.refusal, expected) << c.name << " at depth " << depth << ": " << result.reason;
            // The result is true exactly when nothing was refused, and a reason is given exactly
            // when something was.
            EXPECT_EQ(static_cast<bool>(result), expected == Refusal::None) << c.name;
            EXPECT_EQ(result.reason.empty(), expected == Refusal::None) << c.name;
        }
    }
}

// Markup that the tree reader ends elsewhere than XML does, so that it would find elements the
// guard never counted; and the lenient parts that real books need.
TEST(XmlGuard, MarkupTheTreeReaderReadsDifferently) {
    struct Case {
        const char* name;
        std::string text;
        Reading reading;
        Refusal expected;
    };
    // 300 openings, past the limit, placed inside constructs the guard does not read as elements.
    // A tree reader that ended the construct early would meet them as real nesting, so the table
    // expects the construct to be refused rather than counted.
    const std::string deepInside = Repeat("<m>", 300);
    const std::string bom = "\xEF\xBB\xBF";
    // Under Reading::Utf8, or in a text declared or defaulted to UTF-8, a multi-byte lead byte
    // right before markup it could swallow is refused. With GBK declared, or with no declaration
    // and no byte order mark, the same bytes pass. Lead bytes inside comments and sections also
    // pass, as do whole sequences and a reference after a lead byte.
    const std::vector<Case> cases = {
        {"processing instruction hiding elements", "<r><?p x=\">\"" + deepInside + "?></r>", Reading::Declared,
         Refusal::AmbiguousMarkup},
        {"processing instruction named like the declaration", "<?xml-stylesheet href=\"a.css\"?><r/>",
         Reading::Declared, Refusal::AmbiguousMarkup},
        {"processing instruction named XML in capitals", "<r><?XmL x?></r>", Reading::Declared,
         Refusal::NotWellFormed},
        {"system identifier holding '>'", "<!DOCTYPE r SYSTEM \"a>" + deepInside + "\"><r/>", Reading::Declared,
         Refusal::AmbiguousMarkup},
        {"entity holding elements", "<!DOCTYPE r [<!ENTITY e \"" + deepInside + "\">]><r>&e;</r>",
         Reading::Declared, Refusal::AmbiguousMarkup},
        {"empty internal subset", "<!DOCTYPE r []><r/>", Reading::Declared, Refusal::None},
        {"lead byte taking a closing tag, read as UTF-8", "<r>" + Repeat("<a>\xE4</a>", 300) + "</r>",
         Reading::Utf8, Refusal::AmbiguousMarkup},
        {"lead byte taking a closing tag, declared UTF-8",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?><r><a>\xE4</a></r>", Reading::Declared,
         Refusal::AmbiguousMarkup},
        {"lead byte taking a closing tag, declaration without encoding", "<?xml version=\"1.0\"?><r><a>\xC3</a></r>",
         Reading::Declared, Refusal::AmbiguousMarkup},
        {"lead byte taking a closing tag, byte order mark", bom + "<r><a>\xF0x</a></r>", Reading::Declared,
         Refusal::AmbiguousMarkup},
        {"lead byte taking a closing quote, well-formed", "<r a=\"x\xE4\" b='y'/>", Reading::Utf8,
         Refusal::AmbiguousMarkup},
        {"lead byte before a closing tag, declared GBK",
         "<?xml version=\"1.0\" encoding=\"GBK\"?><r><a>\xB5\xDA</a><a>\xE4</a></r>", Reading::Declared,
         Refusal::None},
        {"lead byte before a closing tag, no declaration", "<r><a>\xE4</a></r>", Reading::Declared, Refusal::None},
        {"lead byte before a comment's end", "<r><!--\xE4--><![CDATA[\xE4]]></r>", Reading::Utf8, Refusal::None},
        {"whole UTF-8 sequences", "<r a=\"\xE4\xB8\xAD\">\xE4\xB8\xAD&amp;\xF0\x9F\x98\x80</r>", Reading::Utf8,
         Refusal::None},
        {"GBK that is no UTF-8 but keeps the markup whole", "<?xml version=\"1.0\"?><r>\xB5\xDA\xD2\xBB\xD5\xC2</r>",
         Reading::Declared, Refusal::None},
        {"reference after a lead byte", "<r>\xE4&#x41;</r>", Reading::Utf8, Refusal::None},
        {"unknown entity after a lead byte, its ';' before the tag", "<r>&\xE4;</r>", Reading::Utf8,
         Refusal::AmbiguousMarkup},
    };
    for (const auto& c : cases) {
        auto result = XmlGuard::Check(c.text, kCap, c.reading);
        EXPECT_EQ(result.refusal, c.expected) << c.name << ": " << result.reason;
    }
}

TEST(XmlGuard, WellFormedness) {
    struct Case {
        const char* name;
        std::string text;
        Refusal expected;
    };
    // Undeclared named entities pass, also under an external document type, unless the declaration
    // says standalone yes. An unknown encoding name is accepted. Text after the first NUL is not
    // parsed, but a NUL before the root closes is refused.
    const std::vector<Case> cases = {
        {"empty", "", Refusal::NotWellFormed},
        {"blanks only", " \n", Refusal::NotWellFormed},
        {"unclosed", "<a><b></b>", Refusal::NotWellFormed},
        {"mismatched", "<a><b></a></b>", Refusal::NotWellFormed},
        {"two roots", "<a/><b/>", Refusal::NotWellFormed},
        {"text after the root", "<a/>x", Refusal::NotWellFormed},
        {"bare ampersand", "<a>Tom & Jerry</a>", Refusal::NotWellFormed},
        {"'<' in an attribute", "<a x=\"<\"/>", Refusal::NotWellFormed},
        {"unquoted attribute", "<a x=1/>", Refusal::NotWellFormed},
        {"duplicate attribute", "<a x=\"1\" x=\"2\"/>", Refusal::NotWellFormed},
        {"control character", "<a>\x01</a>", Refusal::NotWellFormed},
        {"undeclared entity in a standalone document", "<?xml version=\"1.0\" standalone=\"yes\"?><a>&nbsp;</a>",
         Refusal::NotWellFormed},
        {"undeclared entities", "<a t=\"&nbsp;\">&nbsp;&copy;&#160;</a>", Refusal::None},
        {"undeclared entity under an external document type",
         "<!DOCTYPE a SYSTEM \"a.dtd\"><a>&nbsp;</a>", Refusal::None},
        {"byte order mark", "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?><a/>", Refusal::None},
        {"blanks before the declaration", "\n  <?xml version=\"1.0\"?><a/>", Refusal::None},
        {"blanks around the root", "\n<a/>\n", Refusal::None},
        {"encoding the parser does not know", "<?xml version=\"1.0\" encoding=\"x-made-up\"?><a>\xFF\xFE</a>",
         Refusal::None},
        {"everything after a NUL is ignored", std::string("<a/>\0<<<junk", 12), Refusal::None},
        {"a NUL inside the root", std::string("<a>\0</a>", 8), Refusal::NotWellFormed},
        // Bytes are read one character each, and not every byte above 0x7F is a letter then.
        {"name in UTF-8 Chinese", "<\xE4\xB8\xAD/>", Refusal::NotWellFormed},
        {"namespace prefixes without declarations", "<opf:package><dc:title/></opf:package>", Refusal::None},
    };
    for (const auto& c : cases) {
        auto result = XmlGuard::Check(c.text, kCap, Reading::Declared);
        EXPECT_EQ(result.refusal, c.expected) << c.name << ": " << result.reason;
        // Every well-formedness refusal names the line where it was found.
        if (c.expected == Refusal::NotWellFormed) {
            EXPECT_NE(result.reason.find("line"), std::string::npos) << c.name;
        }
    }
}

TEST(XmlGuard, SizeCap) {
    // The text is 3 + 1000 + 4 = 1007 bytes.
    const std::string text = "<a>" + std::string(1000, 'x') + "</a>";
    // A cap equal to the length passes and one byte less is refused, so the cap is inclusive.
    EXPECT_EQ(Verdict(text, Reading::Utf8, text.size()), Refusal::None);
    EXPECT_EQ(Verdict(text, Reading::Utf8, text.size() - 1), Refusal::TooLarge);
    // The cap counts the whole text, also what lies after a NUL.
    EXPECT_EQ(Verdict(text + std::string(1, '\0') + std::string(100, 'x'), Reading::Utf8, text.size() + 50),
              Refusal::TooLarge);
    // With a cap of 10 the reason states the real length, 1007 bytes.
    auto result = XmlGuard::Check(text, 10, Reading::Utf8);
    EXPECT_NE(result.reason.find("1007 bytes"), std::string::npos) << result.reason;
}

// Hostile texts end with a clear refusal, quickly, with the stack untouched.
TEST(XmlGuard, HostileTexts) {
    // make builds each text only when its case runs; reasonHas is a piece the reason must contain.
    struct Case {
        const char* name;
        std::function<std::string()> make;
        Refusal expected;
        const char* reasonHas;
    };
    // Nesting is refused on reaching level 257 whether or not the elements close, and the three
    // entity texts are refused as ambiguous markup, with 'entity' in the reason.
    const std::vector<Case> cases = {
        {"60,000 nested elements", [] { return Repeat("<a>", 60000) + Repeat("</a>", 60000); }, Refusal::TooDeep,
         "deeper than 256"},
        {"200,000 unclosed elements", [] { return Repeat("<a>", 200000); }, Refusal::TooDeep, "deeper than 256"},
        {"billion laughs",
         [] {
             // Each of l1 to l9 holds ten references to the one before, so l9 would expand to 10^9
             // copies of 'lol', three billion bytes, and it is used twice.
             std::string t = "<!DOCTYPE r [<!ENTITY l0 \"lol\">";
             for (int i = 1; i < 10; ++i) {
                 t += "<!ENTITY l" + std::to_string(i) + " \"" +
                      Repeat("&l" + std::to_string(i - 1) + ";", 10) + "\">";
             }
             return t + "]><r a=\"&l9;\">&l9;</r>";
         },
         Refusal::AmbiguousMarkup, "entity"},
        {"parameter entities", [] { return std::string("<!DOCTYPE r [<!ENTITY % p \"<!ENTITY x 'y'>\"> %p;]><r/>"); },
         Refusal::AmbiguousMarkup, "entity"},
        {"external entity", [] { return std::string("<!DOCTYPE r [<!ENTITY x SYSTEM \"/etc/passwd\">]><r>&x;</r>"); },
         Refusal::AmbiguousMarkup, "entity"},
    };
    for (const auto& c : cases) {
        std::string text = c.make();
        auto started = std::chrono::steady_clock::now();
        // A 16 MiB cap, above every text here, so each refusal comes from depth or entities and
        // not from size.
        auto result = XmlGuard::Check(text, 16u << 20, Reading::Utf8);
        auto took = std::chrono::steady_clock::now() - started;
        EXPECT_EQ(result.refusal, c.expected) << c.name << ": " << result.reason;
        EXPECT_NE(result.reason.find(c.reasonHas), std::string::npos) << c.name << ": " << result.reason;
        // Not a speed goal: an expansion would take minutes, not seconds.
        EXPECT_LT(took, std::chrono::seconds(10)) << c.name;
    }
}

TEST(XmlGuard, WalkReportsTheDocumentsOwnBytes) {
    struct Case {
        const char* name;
        std::string text;
        Reading reading;
        std::vector<std::string> events;
    };
    // Events read '<name:depth' for an opening, '/depth' for a closing, a quoted run of text, or
    // 'other' for comments and processing instructions. The walk hands on the text's own bytes:
    // blanks stay, bytes above 0x7F pass through, character references come out as UTF-8, an
    // undeclared entity stays as written, a byte order mark is dropped, and CR LF or a lone CR
    // becomes LF.
    const std::vector<Case> cases = {
        {"blanks kept as written", "<r><v> 1 </v><w>\ta  b\n</w></r>", Reading::Utf8,
         {"<r:1", "<v:2", "' 1 '", "/2", "<w:2", "'\ta  b\n'", "/2", "/1"}},
        {"references decoded", "<r>&amp;&lt;&#x41;&#x4e2d;&#10;</r>", Reading::Utf8,
         {"<r:1", "'&<A\xE4\xB8\xAD\n'", "/1"}},
        {"bytes above 0x7F kept", "<r>\xE4\xB8\xAD \xB5\xDA</r>", Reading::Declared,
         {"<r:1", "'\xE4\xB8\xAD \xB5\xDA'", "/1"}},
        {"names with letters above 0x7F", "<\xE9t\xE9/>", Reading::Utf8, {"<\xE9t\xE9:1", "/1"}},
        {"byte order mark skipped, UTF-8 kept", "\xEF\xBB\xBF<r>\xC3\xA9</r>", Reading::Declared,
         {"<r:1", "'\xC3\xA9'", "/1"}},
        {"line ends made LF", "<r>a\r\nb\rc</r>", Reading::Utf8, {"<r:1", "'a\nb\nc'", "/1"}},
        {"section contents are text", "<r>a<![CDATA[<b> & ]]>c</r>", Reading::Utf8, {"<r:1", "'a<b> & c'", "/1"}},
        {"undeclared entity kept as written", "<r>a&nbsp;b</r>", Reading::Utf8, {"<r:1", "'a&nbsp;b'", "/1"}},
        {"comments and instructions", "<?p x?><r><!--c--><?q?>t</r>", Reading::Utf8,
         {"other", "<r:1", "other", "other", "'t'", "/1"}},
    };
    for (const auto& c : cases) {
        Recorder recorder;
        auto result = XmlGuard::Walk(c.text, kCap, c.reading, recorder);
        // Catches any text the last event left pending.
        recorder.Flush();
        EXPECT_TRUE(result) << c.name << ": " << result.reason;
        EXPECT_EQ(recorder.events, c.events) << c.name;
    }
}

// With 300 levels, the 256 openings within the limit are reported before the refusal, so a visitor
// can see part of a document that is then refused.
TEST(XmlGuard, WalkStopsAtARefusal) {
    Recorder recorder;
    std::string text = Repeat("<a>", 300) + Repeat("</a>", 300);
    auto result = XmlGuard::Walk(text, kCap, Reading::Utf8, recorder);
    EXPECT_EQ(result.refusal, Refusal::TooDeep);
    ASSERT_FALSE(recorder.events.empty());
    EXPECT_EQ(recorder.events.back(), "<a:256");
}
