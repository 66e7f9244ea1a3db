#pragma once
// One XHTML page of a book read for its structure, with the byte position of every element,
// so that the page can be measured (where a chapter anchor starts) and cut into two files
// without rewriting anything else: the bytes outside the cut stay exactly as they were.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vell {

class XhtmlPage {
public:
    // Pages larger than this are refused: no book page of a real book comes near it.
    static constexpr std::size_t kMaxBytes = 32u * 1024 * 1024;
    static constexpr std::size_t kMaxElements = 2u * 1024 * 1024;

    // The place of a chapter anchor, an element with that id (or an "a" with that name).
    struct Anchor {
        bool found = false;
        // Byte offset of the split point: the anchor raised to its highest ancestor below body
        // that has no content before it inside that ancestor. 0 when nothing but blanks,
        // comments and empty elements stands before it in the body (the page's beginning).
        std::size_t offset = 0;
        // False when the climb from the anchor crosses a table, tr, td, th, li, dl, dt or dd,
        // when text stands before the split point inside its parent (its own text, or any
        // content when the parent is a paragraph, heading or phrase), or when the anchor is
        // not in the body. Always true at the page's beginning, where nothing is cut.
        bool splittable = true;
    };

    // Parses the page. Nothing when it cannot be read or is not well-formed XML; `why` says why.
    static std::optional<XhtmlPage> Load(const std::filesystem::path& file, std::string* why = nullptr);
    static std::optional<XhtmlPage> Parse(std::string text, std::string* why = nullptr);

    Anchor Find(std::string_view id) const;
    // The text of head/title, else of the first h1..h6 element, blanks collapsed; "" when none.
    std::string Title() const;
    const std::string& Text() const { return text_; }

    // Implementation detail, public for the splitter in the same layer.
    struct Element {
        std::string qname;          // as written, prefix included
        std::string localName;
        std::size_t start = 0;      // offset of '<' of the start tag
        std::size_t startEnd = 0;   // offset just past the start tag's '>'
        std::size_t end = 0;        // offset just past the end tag (== startEnd for <x/>)
        int parent = -1;            // index into elements(), -1 for the root
        int depth = 0;              // the root is 0
    };
    const std::vector<Element>& Elements() const { return elements_; }

    // An attribute of a start tag as written: its name with any prefix, where its value stands
    // between the quotes, and the value with references decoded.
    struct Attribute {
        std::string name;
        std::size_t nameStart = 0;   // offset of the name
        std::size_t valueStart = 0;  // just past the opening quote
        std::size_t valueEnd = 0;    // at the closing quote
        char quote = '"';
        std::string value;
    };
    std::vector<Attribute> Attributes(int element) const;
    // The decoded value of the attribute `name` (as written) of an element; "" when absent.
    std::string AttributeValue(int element, std::string_view name) const;
    // The element of the split point of the anchor `id` (see Find), -1 when there is none.
    int SplitPoint(std::string_view id) const;
    // The body element, -1 when the page has none below its root.
    int Body() const { return body_; }
    // The id attribute of an element, and the name of an "a"; "" when absent.
    const std::string& IdOf(int element) const { return ids_[static_cast<std::size_t>(element)]; }
    const std::string& NameOf(int element) const { return names_[static_cast<std::size_t>(element)]; }

    // Attribute value text with the five predefined entities and character references decoded.
    static std::string DecodeReferences(std::string_view raw);

private:
    friend struct XhtmlPageBuilder;

    struct Located {
        int anchor = -1;
        int splitPoint = -1;
        Anchor place;
    };
    Located Locate(std::string_view id) const;

    std::string text_;
    std::vector<Element> elements_;
    std::vector<std::string> ids_;    // per element
    std::vector<std::string> names_;  // per element, only for "a"
    // Per element: where its first content (non-blank text, or an image-like element) stands,
    // and its first non-blank text of its own (not inside a child); npos when none.
    std::vector<std::size_t> firstContent_;
    std::vector<std::size_t> firstOwnText_;
    int body_ = -1;
    std::string title_;    // head/title, collapsed
    std::string heading_;  // the first h1..h6, collapsed
};

}  // namespace vell
