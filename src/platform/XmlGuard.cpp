#include "XmlGuard.h"

#include <expat.h>

#include <algorithm>
#include <cstring>

namespace vell {
namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
// Fed in pieces so that a refusal stops the work early.
constexpr std::size_t kChunkBytes = 64 * 1024;

// Bytes the tree reader takes for a character that starts with `b` when it reads UTF-8.
std::size_t Utf8StepLength(unsigned char b) {
    if (b >= 0xC2 && b <= 0xDF) return 2;
    if (b >= 0xE0 && b <= 0xEF) return 3;
    if (b >= 0xF0 && b <= 0xF4) return 4;
    return 1;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

// The parser reads the text as ISO-8859-1, so every byte is one character and comes back as
// UTF-8; this turns such output back into the document's bytes. Characters above U+00FF can
// only come from character references and stay UTF-8.
std::string DocumentBytes(const char* s, std::size_t len) {
    std::string out;
    out.reserve(len);
    for (std::size_t i = 0; i < len; ++i) {
        auto c = static_cast<unsigned char>(s[i]);
        if ((c == 0xC2 || c == 0xC3) && i + 1 < len) {
            out += static_cast<char>(((c & 0x1F) << 6) | (static_cast<unsigned char>(s[i + 1]) & 0x3F));
            ++i;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

struct WalkState {
    XML_Parser parser = nullptr;
    std::string_view fed;  // the bytes given to the parser; event positions index into them
    XmlGuard::Visitor* visitor = nullptr;
    XmlGuard::Reading reading = XmlGuard::Reading::Declared;
    bool utf8Steps = false;
    int depth = 0;
    XML_Index markupEnd = 0;  // where the last markup seen ended
    bool inSection = false;   // inside a CDATA section, whose bytes the tree reader copies as they are
    XML_Index subsetStart = -1;
    XmlGuard::Result result;

    XML_Index At() const { return XML_GetCurrentByteIndex(parser); }
    XML_Index Count() const { return XML_GetCurrentByteCount(parser); }
    std::string_view Raw() const {
        XML_Index at = At();
        if (at < 0 || static_cast<std::size_t>(at) > fed.size()) return {};
        return fed.substr(static_cast<std::size_t>(at), static_cast<std::size_t>(std::max<XML_Index>(Count(), 0)));
    }

    void Refuse(XmlGuard::Refusal why, const std::string& what) {
        if (result.refusal != XmlGuard::Refusal::None) return;
        result.refusal = why;
        result.reason = what + " (line " + std::to_string(XML_GetCurrentLineNumber(parser)) + ")";
        XML_StopParser(parser, XML_FALSE);
    }

    // Where the tree reader reads a text or attribute value ending at `end` one character at
    // a time, a lead byte must not take the byte that ends it: the reader would run on and
    // read the markup after it as text, or text after it as markup.
    void CheckSteps(std::size_t begin, std::size_t end) {
        std::size_t i = begin;
        while (i < end) {
            if (fed[i] == '&') {
                i = AfterReference(i, end);
                continue;
            }
            std::size_t step = Utf8StepLength(static_cast<unsigned char>(fed[i]));
            if (i + step > end) {
                Refuse(XmlGuard::Refusal::AmbiguousMarkup,
                       "a UTF-8 lead byte takes the character that ends its text or attribute value");
                return;
            }
            i += step;
        }
    }

    // The tree reader takes a character reference or one of the five predefined entities
    // whole, and any other '&' as one byte.
    std::size_t AfterReference(std::size_t at, std::size_t end) const {
        if (at + 2 < end && fed[at + 1] == '#') {
            std::size_t semicolon = fed.find(';', at);
            if (semicolon != std::string_view::npos && semicolon < end) return semicolon + 1;
            return at + 1;
        }
        for (std::string_view name : {"&amp;", "&lt;", "&gt;", "&quot;", "&apos;"}) {
            if (fed.substr(at, name.size()) == name) return at + name.size();
        }
        return at + 1;
    }

    // Called at each piece of markup: the text since the last one is checked when it lies
    // inside an element.
    void Markup() {
        XML_Index at = At();
        if (at < 0) return;
        if (utf8Steps && !inSection && depth >= 1 && at > markupEnd)
            CheckSteps(static_cast<std::size_t>(markupEnd), static_cast<std::size_t>(at));
        markupEnd = std::max(markupEnd, at + std::max<XML_Index>(Count(), 0));
    }

    void CheckAttributeValues() {
        // The parser accepted the tag, so quotes appear only around values and a value never
        // holds its own quote.
        std::string_view tag = Raw();
        std::size_t base = static_cast<std::size_t>(At());
        std::size_t pos = 0;
        while (result.refusal == XmlGuard::Refusal::None) {
            std::size_t open = tag.find_first_of("\"'", pos);
            if (open == std::string_view::npos) break;
            std::size_t close = tag.find(tag[open], open + 1);
            if (close == std::string_view::npos) break;
            CheckSteps(base + open + 1, base + close);
            pos = close + 1;
        }
    }
};

WalkState& State(void* data) { return *static_cast<WalkState*>(data); }

void OnXmlDecl(void* data, const XML_Char*, const XML_Char* encoding, int) {
    WalkState& s = State(data);
    if (s.reading == XmlGuard::Reading::Declared && !s.utf8Steps) {
        std::string_view name = encoding ? encoding : "";
        s.utf8Steps = !encoding || StartsWithNoCase(name, "utf-8") || StartsWithNoCase(name, "utf8");
    }
}

void OnStartElement(void* data, const XML_Char* name, const XML_Char**) {
    WalkState& s = State(data);
    s.Markup();
    if (s.utf8Steps) s.CheckAttributeValues();
    if (++s.depth > kMaxXmlDepth) {
        s.Refuse(XmlGuard::Refusal::TooDeep, "elements nest deeper than " + std::to_string(kMaxXmlDepth) + " levels");
        return;
    }
    if (s.visitor && s.result) s.visitor->StartElement(DocumentBytes(name, std::strlen(name)), s.depth);
}

void OnEndElement(void* data, const XML_Char*) {
    WalkState& s = State(data);
    s.Markup();
    if (s.visitor && s.result) s.visitor->EndElement(s.depth);
    --s.depth;
}

void OnCharacters(void* data, const XML_Char* text, int len) {
    WalkState& s = State(data);
    if (!s.visitor || !s.result) return;
    if (s.Raw().substr(0, 2) == "&#")
        s.visitor->Text(std::string_view(text, static_cast<std::size_t>(len)));
    else
        s.visitor->Text(DocumentBytes(text, static_cast<std::size_t>(len)));
}

void OnSkippedEntity(void* data, const XML_Char* name, int isParameterEntity) {
    WalkState& s = State(data);
    if (s.visitor && s.result && !isParameterEntity) s.visitor->Text("&" + DocumentBytes(name, std::strlen(name)) + ";");
}

void OnComment(void* data, const XML_Char*) {
    WalkState& s = State(data);
    s.Markup();
    if (s.visitor && s.result) s.visitor->OtherNode();
}

void OnProcessingInstruction(void* data, const XML_Char* target, const XML_Char*) {
    WalkState& s = State(data);
    // The tree reader ends a processing instruction at its first '>' and reads one whose
    // name starts with "xml" as a declaration, with rules of its own.
    if (StartsWithNoCase(target, "xml")) {
        s.Refuse(XmlGuard::Refusal::AmbiguousMarkup, "a processing instruction named like the XML declaration");
        return;
    }
    std::string_view raw = s.Raw();
    std::size_t firstEnd = raw.find('>');
    if (firstEnd != std::string_view::npos && firstEnd + 1 < raw.size()) {
        s.Refuse(XmlGuard::Refusal::AmbiguousMarkup, "a '>' inside a processing instruction");
        return;
    }
    s.Markup();
    if (s.visitor && s.result) s.visitor->OtherNode();
}

void OnStartSection(void* data) {
    WalkState& s = State(data);
    s.Markup();
    s.inSection = true;
}

void OnEndSection(void* data) {
    WalkState& s = State(data);
    s.inSection = false;
    XML_Index at = s.At();
    if (at >= 0) s.markupEnd = at + std::max<XML_Index>(s.Count(), 0);
}

void OnStartDoctype(void* data, const XML_Char*, const XML_Char* systemId, const XML_Char*, int hasSubset) {
    WalkState& s = State(data);
    // The tree reader skips a document type up to its first '>'.
    if (systemId && std::strchr(systemId, '>')) {
        s.Refuse(XmlGuard::Refusal::AmbiguousMarkup, "a '>' inside the document type's system identifier");
        return;
    }
    if (hasSubset) s.subsetStart = s.At();  // at the '['
}

void OnEndDoctype(void* data) {
    WalkState& s = State(data);
    XML_Index end = s.At();  // at the closing '>'
    if (s.subsetStart < 0 || end <= s.subsetStart) return;
    std::string_view subset = s.fed.substr(static_cast<std::size_t>(s.subsetStart),
                                           static_cast<std::size_t>(end - s.subsetStart));
    if (subset.find('>') != std::string_view::npos)
        s.Refuse(XmlGuard::Refusal::AmbiguousMarkup, "a document type with declarations inside it");
}

void OnEntityDecl(void* data, const XML_Char*, int, const XML_Char*, int, const XML_Char*, const XML_Char*,
                  const XML_Char*, const XML_Char*) {
    // Stopped before anything is expanded: the document type would be refused at its end
    // anyway, as every declaration holds a '>'.
    State(data).Refuse(XmlGuard::Refusal::AmbiguousMarkup, "an entity declaration");
}

XmlGuard::Result Run(std::string_view text, std::size_t maxBytes, XmlGuard::Reading reading,
                     XmlGuard::Visitor* visitor) {
    XmlGuard::Result result;
    if (text.size() > maxBytes) {
        result.refusal = XmlGuard::Refusal::TooLarge;
        result.reason = "the XML text has " + std::to_string(text.size()) + " bytes, more than the " +
                        std::to_string(maxBytes) + " accepted";
        return result;
    }
    std::string_view fed = text.substr(0, text.find('\0'));
    // The tree reader skips blanks before the declaration; the parser would refuse them.
    std::size_t first = fed.find_first_not_of(" \t\r\n");
    if (first != std::string_view::npos && first > 0 && fed.substr(first, 5) == "<?xml") fed.remove_prefix(first);

    WalkState s;
    s.parser = XML_ParserCreate("ISO-8859-1");
    if (!s.parser) {
        result.refusal = XmlGuard::Refusal::NotWellFormed;
        result.reason = "no memory for the XML parser";
        return result;
    }
    s.fed = fed;
    s.visitor = visitor;
    s.reading = reading;
    s.utf8Steps = reading == XmlGuard::Reading::Utf8;
    // The parser would take a byte order mark as a sign to read UTF-8 strictly; the tree reader
    // skips it and then reads UTF-8 whatever the declaration says.
    if (fed.substr(0, kUtf8Bom.size()) == kUtf8Bom) {
        fed.remove_prefix(kUtf8Bom.size());
        s.fed = fed;
        s.utf8Steps = true;
    }
    XML_SetUserData(s.parser, &s);
    // As if an external subset were there (never read): references to entities the document
    // never declares, like &nbsp;, are reported as skipped instead of failing.
    XML_UseForeignDTD(s.parser, XML_TRUE);
    XML_SetXmlDeclHandler(s.parser, OnXmlDecl);
    XML_SetElementHandler(s.parser, OnStartElement, OnEndElement);
    XML_SetCharacterDataHandler(s.parser, OnCharacters);
    XML_SetSkippedEntityHandler(s.parser, OnSkippedEntity);
    XML_SetCommentHandler(s.parser, OnComment);
    XML_SetProcessingInstructionHandler(s.parser, OnProcessingInstruction);
    XML_SetCdataSectionHandler(s.parser, OnStartSection, OnEndSection);
    XML_SetDoctypeDeclHandler(s.parser, OnStartDoctype, OnEndDoctype);
    XML_SetEntityDeclHandler(s.parser, OnEntityDecl);

    bool ok = true;
    for (std::size_t at = 0; ok && at < fed.size(); at += kChunkBytes) {
        std::size_t n = std::min(kChunkBytes, fed.size() - at);
        ok = XML_Parse(s.parser, fed.data() + at, static_cast<int>(n), XML_FALSE) == XML_STATUS_OK;
    }
    if (ok) ok = XML_Parse(s.parser, nullptr, 0, XML_TRUE) == XML_STATUS_OK;
    if (!ok && s.result) {
        s.result.refusal = XmlGuard::Refusal::NotWellFormed;
        s.result.reason = std::string("not well-formed XML: ") + XML_ErrorString(XML_GetErrorCode(s.parser)) +
                          " (line " + std::to_string(XML_GetCurrentLineNumber(s.parser)) + ", column " +
                          std::to_string(XML_GetCurrentColumnNumber(s.parser)) + ")";
    }
    XML_ParserFree(s.parser);
    return s.result;
}

}  // namespace

XmlGuard::Result XmlGuard::Check(std::string_view text, std::size_t maxBytes, Reading reading) {
    return Run(text, maxBytes, reading, nullptr);
}

XmlGuard::Result XmlGuard::Walk(std::string_view text, std::size_t maxBytes, Reading reading, Visitor& visitor) {
    return Run(text, maxBytes, reading, &visitor);
}

}  // namespace vell
