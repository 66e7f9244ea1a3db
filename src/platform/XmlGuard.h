#pragma once
// The one check every XML text from outside passes before the tree reader (TinyXML) sees it.
// The tree reader recurses once per element level and is lenient about markup, so a crafted
// text can nest deep enough to exhaust the stack. A streaming parser (expat) reads the text
// first: it must be well-formed, no deeper than kMaxXmlDepth and no larger than the caller's
// cap, and it must not hold markup that the tree reader would split differently (and so find
// elements the streaming parser did not count).
#include <cstddef>
#include <string>
#include <string_view>

namespace vell {

// The deepest element nesting accepted; the root element is level 1.
constexpr int kMaxXmlDepth = 256;

class XmlGuard {
public:
    enum class Refusal { None, TooLarge, TooDeep, NotWellFormed, AmbiguousMarkup };

    // How the tree reader will step over bytes above 0x7F inside texts and attribute values.
    enum class Reading {
        // A UTF-8 lead byte takes its whole sequence, whatever follows (replies read as UTF-8).
        Utf8,
        // As Utf8 when the text starts with a UTF-8 byte order mark or its XML declaration
        // names UTF-8 or no encoding; one byte at a time otherwise (files read with detection).
        Declared,
    };

    struct Result {
        Refusal refusal = Refusal::None;
        // What was refused and where, for logs and error messages; empty when accepted.
        std::string reason;
        explicit operator bool() const { return refusal == Refusal::None; }
    };

    // What a walk reports, in document order. Names and texts are the document's own bytes
    // (character references as UTF-8); texts come in pieces.
    class Visitor {
    public:
        virtual ~Visitor() = default;
        virtual void StartElement(std::string_view name, int depth) = 0;
        virtual void EndElement(int depth) = 0;
        // Character data and section contents; a reference to an undeclared entity comes as
        // its own text ("&nbsp;"), as it is never expanded.
        virtual void Text(std::string_view bytes) = 0;
        // A comment or processing instruction.
        virtual void OtherNode() = 0;
    };

    // Whether the text may be handed to the tree reader. Only the bytes before the first NUL
    // are read, as the tree reader stops there too; the cap applies to the whole text.
    //
    // Accepted beyond strict XML: any byte above 0x7F (books declare encodings the parser does
    // not know; the check is about structure), a document type with an external identifier,
    // references to undeclared entities such as &nbsp; (never expanded), blanks before the XML
    // declaration. Refused: entity declarations and any other internal subset that holds a
    // '>' (the tree reader ends a document type at its first '>'), processing instructions
    // that hold a '>' or are named like the XML declaration, and texts where a UTF-8 lead byte
    // would swallow the '<' or quote that ends them.
    static Result Check(std::string_view text, std::size_t maxBytes, Reading reading);

    // Check, reporting the document to `visitor` as it goes. When the result is a refusal the
    // visitor has seen only part of the document.
    static Result Walk(std::string_view text, std::size_t maxBytes, Reading reading, Visitor& visitor);
};

}  // namespace vell
