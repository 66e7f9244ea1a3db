#pragma once
// Reading the service's XML replies: the text of an element is its first child node when that
// node is text; an element without such a text counts as missing. Every reply passes the XML
// guard (size, depth, well-formedness) before the tree parser sees it.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

class TiXmlDocument;
class TiXmlElement;
class TiXmlNode;

namespace vell {

// Longer replies are refused before parsing. Far above any real reply (the published-app list
// is the longest); the transfers cap what they receive themselves.
constexpr std::size_t kMaxReplyXmlBytes = 32u << 20;

class XmlText {
public:
    // Parses UTF-8 text; false when the guard refuses it or it is not a well-formed document.
    // `why` then says what was wrong when it is given.
    static bool Parse(TiXmlDocument& doc, const std::string& text, std::string* why = nullptr);
    static std::optional<std::string> Of(const TiXmlElement* element);
    // The text of root/child, or of root/child/grandchild, of a parsed document or element.
    static std::optional<std::string> Path(const TiXmlNode* start, const char* first,
                                           const char* second = nullptr, const char* third = nullptr);
    // The texts of the root's first child element named `first` and of every element after it,
    // exactly as the service wrote them: TinyXML trims and condenses blanks in every text it
    // parses (a process-wide setting), which would change a value such as a key. An element
    // whose content does not start with text gives an empty text. Nullopt when the guard
    // refuses the text, or its root is not named `root`, or it has no such child.
    static std::optional<std::vector<std::string>> ExactTextsFrom(const std::string& text, const char* root,
                                                                  const char* first);
};

}  // namespace vell
