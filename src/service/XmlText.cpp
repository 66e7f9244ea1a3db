#include "XmlText.h"

#include <tinyxml.h>

namespace vell {

bool XmlText::Parse(TiXmlDocument& doc, const std::string& text) {
    doc.Parse(text.c_str(), nullptr, TIXML_ENCODING_UTF8);
    return !doc.Error() && doc.RootElement();
}

std::optional<std::string> XmlText::Of(const TiXmlElement* element) {
    if (!element) return std::nullopt;
    const TiXmlNode* first = element->FirstChild();
    if (!first || !first->ToText()) return std::nullopt;
    return std::string(first->Value());
}

std::optional<std::string> XmlText::Path(const TiXmlNode* start, const char* first, const char* second,
                                         const char* third) {
    if (!start) return std::nullopt;
    const TiXmlElement* e = start->FirstChildElement(first);
    if (e && second) e = e->FirstChildElement(second);
    if (e && third) e = e->FirstChildElement(third);
    return Of(e);
}

}  // namespace vell
