/*
 * Parses service replies after XmlGuard has checked them and reads an element's leading text from
 * the TinyXML tree. For values where blanks matter, it collects texts straight from XmlGuard's
 * walk through a visitor, not from the tree. SiblingTexts records the children of the named root
 * from the first element named first onward, one string per element, joining the text pieces that
 * come before that element's first node that is not text.
 */
#include "XmlText.h"

#include <tinyxml.h>

#include <string_view>

#include "platform/XmlGuard.h"

namespace vell {
namespace {

// Collects the leading text of each element from the named child of the root on.
class SiblingTexts : public XmlGuard::Visitor {
public:
    SiblingTexts(const char* root, const char* first) : root_(root), first_(first) {}

    void StartElement(std::string_view name, int depth) override {
        // Any start, a nested one included, ends the capture of the enclosing element:
        // <a>x<i/>y</a> gives "x".
        capturing_ = false;
        // The root's name is judged at depth 1; only its direct children, at depth 2, are
        // collected.
        if (depth == 1) rootMatches_ = name == root_;
        if (depth == 2 && rootMatches_) {
            // Once started, each later sibling is collected whatever its name: for
            // <r><a>1</a><b>2</b></r>, first "a" gives {"1","2"} and first "b" gives {"2"}.
            if (!started_ && name == first_) started_ = true;
            if (started_) {
                texts_.emplace_back();
                capturing_ = true;
            }
        }
    }
    void EndElement(int) override { capturing_ = false; }
    void Text(std::string_view bytes) override {
        if (capturing_) texts_.back().append(bytes);
    }
    void OtherNode() override { capturing_ = false; }

    bool Found() const { return started_; }
    std::vector<std::string>& Texts() { return texts_; }

private:
    std::string_view root_;
    std::string_view first_;
    bool rootMatches_ = false;
    bool started_ = false;
    // Inside a collected element, before its first child that is not text.
    bool capturing_ = false;
    std::vector<std::string> texts_;
};

}  // namespace

bool XmlText::Parse(TiXmlDocument& doc, const std::string& text, std::string* why) {
    // The tree parser is told the text is UTF-8, so the guard checks it as that parser steps.
    if (auto checked = XmlGuard::Check(text, kMaxReplyXmlBytes, XmlGuard::Reading::Utf8); !checked) {
        if (why) *why = checked.reason;
        return false;
    }
    // TinyXML is told UTF-8 explicitly, the same reading the guard used.
    doc.Parse(text.c_str(), nullptr, TIXML_ENCODING_UTF8);
    if (doc.Error() || !doc.RootElement()) {
        if (why) *why = doc.Error() ? std::string("not readable XML: ") + doc.ErrorDesc() : "no root element";
        return false;
    }
    return true;
}

std::optional<std::string> XmlText::Of(const TiXmlElement* element) {
    if (!element) return std::nullopt;
    const TiXmlNode* first = element->FirstChild();
    // An element whose first child is an element, or that has no child, has no text: <a><b/>x</a>
    // gives nullopt.
    if (!first || !first->ToText()) return std::nullopt;
    return std::string(first->Value());
}

std::optional<std::string> XmlText::Path(const TiXmlNode* start, const char* first, const char* second,
                                         const char* third) {
    if (!start) return std::nullopt;
    const TiXmlElement* e = start->FirstChildElement(first);
    // Each step takes the first child with that name; a missing step makes the whole path missing.
    if (e && second) e = e->FirstChildElement(second);
    if (e && third) e = e->FirstChildElement(third);
    return Of(e);
}

std::optional<std::vector<std::string>> XmlText::ExactTextsFrom(const std::string& text, const char* root,
                                                                const char* first) {
    SiblingTexts visitor(root, first);
    if (!XmlGuard::Walk(text, kMaxReplyXmlBytes, XmlGuard::Reading::Utf8, visitor) || !visitor.Found())
        return std::nullopt;
    // Moved out of the visitor, so the texts are not copied.
    return std::move(visitor.Texts());
}

}  // namespace vell
