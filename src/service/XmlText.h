#pragma once
// Reading the service's XML replies: the text of an element is its first child node when that
// node is text; an element without such a text counts as missing.
#include <optional>
#include <string>

class TiXmlDocument;
class TiXmlElement;
class TiXmlNode;

namespace vell {

class XmlText {
public:
    // Parses UTF-8 text; false when it is not a well-formed document.
    static bool Parse(TiXmlDocument& doc, const std::string& text);
    static std::optional<std::string> Of(const TiXmlElement* element);
    // The text of root/child, or of root/child/grandchild, of a parsed document or element.
    static std::optional<std::string> Path(const TiXmlNode* start, const char* first,
                                           const char* second = nullptr, const char* third = nullptr);
};

}  // namespace vell
