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
    // The place of a chapter anchor, an element with that id (or an "a" with that name).
    struct Anchor {
        bool found = false;
        // Byte offset of the split point: the anchor raised to its highest ancestor below body
        // that has no content before it inside that ancestor. 0 when nothing but blanks,
        // comments and empty elements stands before it in the body (the page's beginning).
        std::size_t offset = 0;
        // False when the climb from the anchor crosses a table, tr, td, th, li, dl, dt or dd,
        // or when text stands before the split point inside its parent.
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

private:
    std::string text_;
    std::vector<Element> elements_;
    // ... whatever else the implementation needs (ids, text positions).
};

}  // namespace vell
