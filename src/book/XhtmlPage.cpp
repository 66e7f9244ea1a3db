/*
 * Reads an XHTML page with expat into a flat table of elements that holds byte offsets into the
 * page's own text. Parse stores the text in the page before parsing, because the builder's
 * handlers read tag bytes back from it. The handlers fill the per-element tables: ids, names, and
 * first-content and first-own-text positions. The title and first heading are collected the same
 * way. Locate later climbs those tables from an anchor to choose where the page could be cut, and
 * Find and SplitPoint each run it again.
 */
#include "XhtmlPage.h"

#include <expat.h>

#include <algorithm>
#include <cstring>

#include "XmlFile.h"
#include "platform/FileSystem.h"
#include "platform/Utf8.h"
#include "platform/XmlGuard.h"

namespace vell {
namespace {

constexpr std::size_t kNone = std::string::npos;
// The parser is fed in pieces of this size; each fits easily in the int that XML_Parse takes.
constexpr std::size_t kChunkBytes = 64 * 1024;
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The parser reads every page as ISO-8859-1, so that any byte is a character and positions
// stay byte positions whatever the page declares; what it hands back is UTF-8 of those
// characters. This turns it back into the page's bytes. Only character references can give
// characters above U+00FF, and the callers keep those as they are.
std::string DocumentBytes(const char* s, std::size_t len) {
    std::string out;
    out.reserve(len);
    for (std::size_t i = 0; i < len; ++i) {
        auto c = static_cast<unsigned char>(s[i]);
        // Latin-1 bytes 0x80..0xFF come back as C2 xx or C3 xx; for example C3 A9 gives ((0xC3 &
        // 0x1F) << 6) | (0xA9 & 0x3F) = 0xE9. Any other byte, like the lead byte of a larger
        // character from a reference, is copied unchanged.
        if ((c == 0xC2 || c == 0xC3) && i + 1 < len) {
            out += static_cast<char>(((c & 0x1F) << 6) | (static_cast<unsigned char>(s[i + 1]) & 0x3F));
            ++i;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// The value of a character reference "&#...;", or -1 when `raw` is none.
long CharacterReference(std::string_view raw) {
    // The shortest reference is four bytes, as in "&#9;". "&#x41;" leaves "x41", switches to base
    // 16 and gives 65.
    if (raw.size() < 4 || raw.substr(0, 2) != "&#" || raw.back() != ';') return -1;
    std::string_view digits = raw.substr(2, raw.size() - 3);
    int base = 10;
    if (!digits.empty() && (digits[0] == 'x' || digits[0] == 'X')) {
        base = 16;
        digits.remove_prefix(1);
    }
    // At most eight digits are read; a longer or empty digit string, or any non-digit, gives -1.
    if (digits.empty() || digits.size() > 8) return -1;
    long value = 0;
    for (char c : digits) {
        int d = (c >= '0' && c <= '9')                 ? c - '0'
                : (base == 16 && c >= 'a' && c <= 'f') ? c - 'a' + 10
                : (base == 16 && c >= 'A' && c <= 'F') ? c - 'A' + 10
                                                       : -1;
        if (d < 0) return -1;
        value = value * base + d;
    }
    return value;
}

// Entities of the XHTML document types that stand for a space: a page made of "<p>&nbsp;</p>"
// is as empty as one made of blank lines.
bool IsSpaceEntity(std::string_view name) {
    return name == "nbsp" || name == "ensp" || name == "emsp" || name == "thinsp" || name == "#160";
}

// Whether the bytes of a character data event hold something a reader sees.
bool HasVisibleText(std::string_view raw) {
    // This relies on a reference arriving as its own event, so that `raw` is exactly "&#...;". A
    // reference that does not parse gives -1 and counts as visible.
    if (raw.substr(0, 2) == "&#") {
        long cp = CharacterReference(raw);
        return !(cp == 9 || cp == 10 || cp == 13 || cp == 32 || cp == 0xA0);
    }
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (IsBlank(raw[i])) continue;
        // `raw` holds the page's own bytes, so a no-break space written as UTF-8 shows up here as
        // C2 A0.
        if (raw[i] == '\xC2' && i + 1 < raw.size() && raw[i + 1] == '\xA0') {
            ++i;  // a UTF-8 no-break space
            continue;
        }
        return true;
    }
    return false;
}

// Elements that show something without any text inside them.
bool IsContentElement(std::string_view local) {
    return local == "img" || local == "image" || local == "svg" || local == "math" || local == "video" ||
           local == "audio" || local == "object" || local == "embed" || local == "iframe" || local == "canvas";
}

// Elements a cut may not cross: the halves would each hold a piece of a table or a list item.
bool IsUncuttable(std::string_view local) {
    return local == "table" || local == "tr" || local == "td" || local == "th" || local == "li" || local == "dl" ||
           local == "dt" || local == "dd";
}

// Elements that hold running text: cutting one in two splits a paragraph or a phrase.
bool IsPhrasing(std::string_view local) {
    static constexpr std::string_view kNames[] = {
        "p",      "h1", "h2",   "h3",    "h4",   "h5",    "h6",     "pre", "span", "a",      "em",
        "strong", "b",  "i",    "u",     "s",    "small", "big",    "sup", "sub",  "font",   "code",
        "cite",   "q",  "abbr", "label", "mark", "tt",    "strike", "del", "ins",  "caption"};
    // A linear search over the 32 names.
    return std::find(std::begin(kNames), std::end(kNames), local) != std::end(kNames);
}

bool IsHeading(std::string_view local) {
    return local.size() == 2 && local[0] == 'h' && local[1] >= '1' && local[1] <= '6';
}

// A few entities a title may hold, as their characters; others stay as written.
std::string EntityText(std::string_view name) {
    struct Known {
        std::string_view name, text;
    };
    static constexpr Known kKnown[] = {
        {"nbsp", " "},       {"ensp", " "},        {"emsp", " "},       {"thinsp", " "},     {"mdash", "\u2014"},
        {"ndash", "\u2013"}, {"hellip", "\u2026"}, {"lsquo", "\u2018"}, {"rsquo", "\u2019"}, {"ldquo", "\u201C"},
        {"rdquo", "\u201D"}, {"laquo", "\u00AB"},  {"raquo", "\u00BB"}, {"copy", "\u00A9"}};
    for (const Known& k : kKnown) {
        if (k.name == name) return std::string(k.text);
    }
    // An unknown entity keeps its written form, so "rarr" becomes "&rarr;".
    return "&" + std::string(name) + ";";
}

}  // namespace

// Collects the elements of a page from the parser's events.
struct XhtmlPageBuilder {
    explicit XhtmlPageBuilder(XhtmlPage& p) : page(p) {}
    XhtmlPage& page;
    XML_Parser parser = nullptr;
    std::size_t base = 0;  // where the bytes given to the parser start in the page
    // Indices of the elements whose start tag has been seen but whose end has not, innermost last.
    std::vector<int> open;
    int title = -1, heading = -1;  // the elements whose text is being collected
    bool titleDone = false, headingDone = false;
    std::string titleText, headingText;
    // The first reason for stopping the parse; empty while the page is accepted.
    std::string refusal;

    std::size_t At() const {
        // The parser's index counts from the first byte fed to it, and outside an event it is -1,
        // which is clamped to 0. With a UTF-8 BOM stripped, base is 3 and index 0 becomes offset 3
        // in text_.
        return base + static_cast<std::size_t>(std::max<XML_Index>(XML_GetCurrentByteIndex(parser), 0));
    }
    std::size_t Count() const { return static_cast<std::size_t>(std::max(XML_GetCurrentByteCount(parser), 0)); }
    std::string_view Raw() const {
        std::size_t at = At();
        // An offset past the text yields an empty view instead of an out-of-range substring.
        if (at > page.text_.size()) return {};
        return std::string_view(page.text_).substr(at, Count());
    }

    void Refuse(const std::string& why) {
        // Only the first reason is kept. XML_StopParser with XML_FALSE makes the current XML_Parse
        // fail, and Parse then reports this reason instead of the parser's error.
        if (!refusal.empty()) return;
        refusal = why;
        XML_StopParser(parser, XML_FALSE);
    }

    // Content at `at`: every open element that had none yet has its first one there.
    void MarkContent(std::size_t at, bool ownText) {
        // Ancestors always get their first content no later than their descendants, so the walk
        // outward can stop at the first element that already has one.
        for (auto it = open.rbegin(); it != open.rend(); ++it) {
            std::size_t& first = page.firstContent_[static_cast<std::size_t>(*it)];
            if (first != kNone) break;  // and so have all its ancestors
            first = at;
        }
        if (ownText && !open.empty()) {
            std::size_t& own = page.firstOwnText_[static_cast<std::size_t>(open.back())];
            if (own == kNone) own = at;
        }
    }

    void Collect(const std::string& text) {
        if (title >= 0) titleText += text;
        if (heading >= 0) headingText += text;
    }

    void Start(const XML_Char* name) {
        if (page.elements_.size() >= XhtmlPage::kMaxElements) {
            Refuse("the page has more than " + std::to_string(XhtmlPage::kMaxElements) + " elements");
            return;
        }
        if (static_cast<int>(open.size()) >= kMaxXmlDepth) {
            Refuse("elements nest deeper than " + std::to_string(kMaxXmlDepth) + " levels");
            return;
        }
        XhtmlPage::Element e;
        // The name arrives as UTF-8 of Latin-1 characters. Turning it back into the page's bytes
        // makes qname.size() the length written in the tag, which Attributes relies on.
        e.qname = DocumentBytes(name, std::strlen(name));
        auto colon = e.qname.find(':');
        e.localName = colon == std::string::npos ? e.qname : e.qname.substr(colon + 1);
        e.start = At();
        // During a start event the byte count spans the whole start tag, so startEnd lands just
        // past its '>'.
        e.startEnd = e.start + Count();
        // A placeholder until End runs; for an empty-element tag it stays this value.
        e.end = e.startEnd;
        e.parent = open.empty() ? -1 : open.back();
        e.depth = static_cast<int>(open.size());
        int index = static_cast<int>(page.elements_.size());
        page.elements_.push_back(std::move(e));
        // These four tables stay the same length as elements_ and are indexed by element index.
        page.ids_.emplace_back();
        page.names_.emplace_back();
        page.firstContent_.push_back(kNone);
        page.firstOwnText_.push_back(kNone);
        // Attributes reads the tag bytes through this freshly pushed element, so the entry must
        // already be in elements_.
        const XhtmlPage::Element& added = page.elements_.back();
        for (const auto& a : page.Attributes(index)) {
            // Only the first id, and the first name of an "a", is kept; names are compared as
            // written, so "xml:id" does not count.
            if (a.name == "id" && page.ids_.back().empty()) page.ids_.back() = a.value;
            if (a.name == "name" && added.localName == "a" && page.names_.back().empty()) page.names_.back() = a.value;
        }
        open.push_back(index);
        // The root is always element 0, so only a body that is a direct child of the root is
        // taken, and only the first such body.
        if (added.parent == 0 && added.localName == "body" && page.body_ < 0) page.body_ = index;
        // The title comes only from a head/title, while the heading is the first h1..h6 anywhere.
        // Once either has ended, its Done flag keeps later ones from being collected.
        if (!titleDone && title < 0 && added.localName == "title" && added.parent >= 0 &&
            page.elements_[static_cast<std::size_t>(added.parent)].localName == "head")
            title = index;
        if (!headingDone && heading < 0 && IsHeading(added.localName)) heading = index;
        // The element is already on `open`, so it marks itself as well as its ancestors; ownText
        // is false because no text is involved.
        if (IsContentElement(added.localName)) MarkContent(added.start, false);
    }

    void End() {
        if (open.empty()) return;
        int index = open.back();
        open.pop_back();
        XhtmlPage::Element& e = page.elements_[static_cast<std::size_t>(index)];
        std::size_t at = At();
        // An empty-element tag ends in the same event that started it.
        e.end = at == e.start ? e.startEnd : at + Count();
        if (index == title) {
            title = -1;
            titleDone = true;
        }
        if (index == heading) {
            heading = -1;
            headingDone = true;
        }
    }

    void Characters(const XML_Char* s, int len) {
        std::string_view raw = Raw();
        // Text outside every element is ignored; blank text marks nothing.
        if (!open.empty() && HasVisibleText(raw)) MarkContent(At(), true);
        if (title >= 0 || heading >= 0) {
            std::size_t n = static_cast<std::size_t>(len);
            if (raw.substr(0, 2) == "&#") {
                long cp = CharacterReference(raw);
                // A no-break space becomes a plain space so that CollapseBlanks can fold it into
                // its neighbours.
                Collect(cp == 0xA0 ? std::string(" ") : std::string(s, n));
            } else {
                Collect(DocumentBytes(s, n));
            }
        }
    }

    void Skipped(const XML_Char* name) {
        std::string entity = DocumentBytes(name, std::strlen(name));
        // A skipped entity counts as content unless it stands for a space. Collect adds its text
        // only while a title or heading is being gathered.
        if (!open.empty() && !IsSpaceEntity(entity)) MarkContent(At(), true);
        Collect(EntityText(entity));
    }
};

namespace {

// The user data is the builder that Parse registers with XML_SetUserData.
XhtmlPageBuilder& B(void* data) { return *static_cast<XhtmlPageBuilder*>(data); }

void OnStart(void* data, const XML_Char* name, const XML_Char**) { B(data).Start(name); }
void OnEnd(void* data, const XML_Char*) { B(data).End(); }
void OnCharacters(void* data, const XML_Char* s, int len) { B(data).Characters(s, len); }
void OnSkipped(void* data, const XML_Char* name, int isParameterEntity) {
    // Parameter entities can only appear inside a DTD, so they say nothing about the page's
    // content.
    if (!isParameterEntity) B(data).Skipped(name);
}
void OnEntityDecl(void* data, const XML_Char*, int, const XML_Char*, int, const XML_Char*, const XML_Char*,
                  const XML_Char*, const XML_Char*) {
    // What an entity of the page's own expands to has no place in the page's bytes, so the
    // positions of whatever it holds would be wrong.
    B(data).Refuse("the page declares entities of its own");
}

}  // namespace

std::optional<XhtmlPage> XhtmlPage::Load(const std::filesystem::path& file, std::string* why) {
    auto size = FileSize(file);
    // An unknown size does not refuse the file here; Parse checks the length of the text it
    // receives again.
    if (size && *size > kMaxBytes) {
        if (why)
            *why = file.string() + " has " + std::to_string(*size) + " bytes, more than the " +
                   std::to_string(kMaxBytes) + " a page may have";
        return std::nullopt;
    }
    auto text = LoadFile(file);
    if (!text) {
        if (why) *why = "cannot read " + file.string();
        return std::nullopt;
    }
    std::string reason;
    auto page = Parse(std::move(*text), &reason);
    if (!page && why) *why = file.string() + ": " + reason;
    return page;
}

std::optional<XhtmlPage> XhtmlPage::Parse(std::string text, std::string* why) {
    auto fail = [&](const std::string& reason) -> std::optional<XhtmlPage> {
        if (why) *why = reason;
        return std::nullopt;
    };
    if (text.size() > kMaxBytes)
        return fail("the page has " + std::to_string(text.size()) + " bytes, more than the " +
                    std::to_string(kMaxBytes) + " accepted");
    // A UTF-16 byte order mark, or a NUL in either of the first two bytes (such as "<\0" for a
    // UTF-16LE '<'), marks a two- or four-byte encoding.
    if (text.size() >= 2 && ((text[0] == '\xFE' && text[1] == '\xFF') || (text[0] == '\xFF' && text[1] == '\xFE') ||
                             text[0] == '\0' || text[1] == '\0'))
        return fail("the page is not in UTF-8 or a one-byte encoding (UTF-16 pages are not cut)");
    if (text.find('\0') != std::string::npos) return fail("the page holds a NUL byte");

    XhtmlPage page;
    // The text must be in place before parsing, because the handlers read tag and event bytes from
    // text_.
    page.text_ = std::move(text);
    std::string_view fed = page.text_;
    std::size_t base = 0;
    // The BOM is skipped because the parser, reading ISO-8859-1, would see its bytes as characters
    // before the root. For "\xEF\xBB\xBF\n<?xml", base ends at 4. Without a declaration, base
    // stays just past any BOM.
    if (fed.substr(0, kUtf8Bom.size()) == kUtf8Bom) base = kUtf8Bom.size();
    // Blanks before the declaration would make the parser refuse the page.
    std::size_t first = fed.find_first_not_of(" \t\r\n", base);
    if (first != std::string_view::npos && fed.substr(first, 5) == "<?xml") base = first;
    fed.remove_prefix(base);

    XhtmlPageBuilder b(page);
    b.base = base;
    b.parser = XML_ParserCreate("ISO-8859-1");
    if (!b.parser) return fail("no memory for the XML parser");
    XML_SetUserData(b.parser, &b);
    // As if an external subset were there (it is never read): entities the XHTML document types
    // declare, like &nbsp;, are reported as skipped instead of failing the parse.
    XML_UseForeignDTD(b.parser, XML_TRUE);
    XML_SetElementHandler(b.parser, OnStart, OnEnd);
    XML_SetCharacterDataHandler(b.parser, OnCharacters);
    XML_SetSkippedEntityHandler(b.parser, OnSkipped);
    XML_SetEntityDeclHandler(b.parser, OnEntityDecl);
    bool ok = true;
    // The loop stops at the first failure, which includes a stop caused by a refusal.
    for (std::size_t at = 0; ok && at < fed.size(); at += kChunkBytes) {
        std::size_t n = std::min(kChunkBytes, fed.size() - at);
        ok = XML_Parse(b.parser, fed.data() + at, static_cast<int>(n), XML_FALSE) == XML_STATUS_OK;
    }
    // The final call is where the parser reports a page that ends with elements still open.
    if (ok) ok = XML_Parse(b.parser, nullptr, 0, XML_TRUE) == XML_STATUS_OK;
    std::string reason = b.refusal;
    if (!ok && reason.empty())
        reason = std::string("not well-formed XML: ") + XML_ErrorString(XML_GetErrorCode(b.parser)) + " (line " +
                 std::to_string(XML_GetCurrentLineNumber(b.parser)) + ", column " +
                 std::to_string(XML_GetCurrentColumnNumber(b.parser)) + ")";
    // The parser is freed only after its error code and position have been read, and on both
    // paths.
    XML_ParserFree(b.parser);
    if (!reason.empty()) return fail(reason);
    page.title_ = CollapseBlanks(b.titleText);
    page.heading_ = CollapseBlanks(b.headingText);
    return page;
}

std::vector<XhtmlPage::Attribute> XhtmlPage::Attributes(int element) const {
    std::vector<Attribute> out;
    if (element < 0 || static_cast<std::size_t>(element) >= elements_.size()) return out;
    const Element& e = elements_[static_cast<std::size_t>(element)];
    std::string_view text(text_);
    // This skips '<' and the name: for "<a href='x'>" at offset 0 with qname "a", scanning starts
    // at 2.
    std::size_t i = e.start + 1 + e.qname.size();
    const std::size_t end = e.startEnd;
    // The parser accepted the tag: names and '=' stand between blanks, values between quotes.
    while (i < end) {
        while (i < end && IsBlank(text[i])) ++i;
        // '/' is the end of "<br/>" and '>' the end of an ordinary start tag.
        if (i >= end || text[i] == '/' || text[i] == '>') break;
        Attribute a;
        a.nameStart = i;
        while (i < end && !IsBlank(text[i]) && text[i] != '=') ++i;
        a.name = std::string(text.substr(a.nameStart, i - a.nameStart));
        while (i < end && text[i] != '"' && text[i] != '\'') ++i;
        if (i >= end) break;
        a.quote = text[i];
        a.valueStart = i + 1;
        // An accepted tag cannot hold the same quote character inside its value, so the first
        // match is the closing quote.
        std::size_t close = text.find(a.quote, a.valueStart);
        if (close == std::string_view::npos || close >= end) break;
        a.valueEnd = close;
        // The offsets stay raw while the value is decoded, so a caller can rewrite the value in
        // place.
        a.value = DecodeReferences(text.substr(a.valueStart, close - a.valueStart));
        out.push_back(std::move(a));
        i = close + 1;
    }
    return out;
}

std::string XhtmlPage::AttributeValue(int element, std::string_view name) const {
    for (auto& a : Attributes(element)) {
        if (a.name == name) return a.value;
    }
    return {};
}

std::string XhtmlPage::DecodeReferences(std::string_view raw) {
    std::string out;
    out.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '&') {
            out += raw[i];
            continue;
        }
        std::size_t semicolon = raw.find(';', i);
        // An '&' with no ';' within 12 bytes is copied literally; "&amp;" has its semicolon 4
        // bytes on.
        if (semicolon == std::string_view::npos || semicolon - i > 12) {
            out += raw[i];
            continue;
        }
        std::string_view ref = raw.substr(i, semicolon - i + 1);
        long cp = CharacterReference(ref);
        if (cp >= 0) {
            // A character reference is appended as the UTF-8 of its code point.
            utf8::Append(out, static_cast<char32_t>(cp));
        } else if (ref == "&amp;") {
            out += '&';
        } else if (ref == "&lt;") {
            out += '<';
        } else if (ref == "&gt;") {
            out += '>';
        } else if (ref == "&quot;") {
            out += '"';
        } else if (ref == "&apos;") {
            out += '\'';
        } else {
            // Any other named reference, such as "&nbsp;", is kept as written.
            out += ref;
        }
        // The loop's increment then steps past the semicolon.
        i = semicolon;
    }
    return out;
}

XhtmlPage::Located XhtmlPage::Locate(std::string_view id) const {
    Located out;
    if (id.empty()) return out;
    // Ids are searched over every element before names are, and in each search the first element
    // in document order wins.
    for (std::size_t i = 0; i < ids_.size() && out.anchor < 0; ++i) {
        if (ids_[i] == id) out.anchor = static_cast<int>(i);
    }
    for (std::size_t i = 0; i < names_.size() && out.anchor < 0; ++i) {
        if (names_[i] == id) out.anchor = static_cast<int>(i);
    }
    if (out.anchor < 0) return out;
    out.place.found = true;
    // The body itself, or the root around it, names the page's beginning.
    if (out.anchor == body_ || (body_ >= 0 && out.anchor == 0)) return out;
    auto E = [&](int i) -> const Element& { return elements_[static_cast<std::size_t>(i)]; };
    bool belowBody = false;
    // The anchor counts as below body only if some element on its chain of parents is a child of
    // body; anything in head, or a page without a body, fails this.
    for (int i = out.anchor; i >= 0; i = E(i).parent) {
        if (E(i).parent == body_ && body_ >= 0) {
            belowBody = true;
            break;
        }
    }
    if (!belowBody) {
        out.place.splittable = false;
        return out;
    }
    int s = out.anchor;
    // The check covers the anchor itself and each ancestor up to the child of body.
    for (int i = out.anchor; i != body_; i = E(i).parent) {
        if (IsUncuttable(E(i).localName)) out.place.splittable = false;
    }
    while (E(s).parent != body_ && firstContent_[static_cast<std::size_t>(E(s).parent)] >= E(s).start) s = E(s).parent;
    // This also holds when the body has no content at all, since npos is the largest offset.
    if (firstContent_[static_cast<std::size_t>(body_)] >= E(s).start) {
        // Nothing to keep before it: the chapter starts with the page.
        out.place.splittable = true;
        return out;
    }
    out.splitPoint = s;
    out.place.offset = E(s).start;
    int p = E(s).parent;
    // Text of the parent's own before the cut would leave a broken run of text in the first half;
    // for a child of body this checks the body's own text.
    if (firstOwnText_[static_cast<std::size_t>(p)] < E(s).start) out.place.splittable = false;
    // Here something visible precedes s inside its parent, so a phrasing parent would be cut
    // mid-paragraph even if only elements come before.
    if (p != body_ && IsPhrasing(E(p).localName)) out.place.splittable = false;
    return out;
}

// Each call runs Locate again from the start, and so does SplitPoint.
XhtmlPage::Anchor XhtmlPage::Find(std::string_view id) const { return Locate(id).place; }

int XhtmlPage::SplitPoint(std::string_view id) const { return Locate(id).splitPoint; }

// The head title wins, and the first heading is used only when the title is empty.
std::string XhtmlPage::Title() const { return title_.empty() ? heading_ : title_; }

}  // namespace vell
