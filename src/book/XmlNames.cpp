/*
 * Matches book XML elements and attributes by namespace and local name instead of by their literal
 * tag text. A qualified name is split at its first colon. NamespaceFor resolves a prefix by
 * walking from the element up through its ancestors for an xmlns declaration. IsElement and
 * AttributeOf compare that declared namespace, or fall back to UsualPrefix when nothing is
 * declared. FirstChildOf and NextSiblingOf scan siblings through IsElement, and HasToken splits
 * whitespace-separated lists.
 */
#include "XmlNames.h"

#include <tinyxml.h>

namespace vell {
namespace {

// Gives the conventional prefix for a known namespace. Any other namespace gets an empty result,
// so an undeclared non-empty prefix never matches it in IsElement or AttributeOf.
std::string_view UsualPrefix(std::string_view ns) {
    if (ns == kOpfNamespace) return "opf";
    if (ns == kDcNamespace) return "dc";
    if (ns == kOpsNamespace) return "epub";
    return {};
}

}  // namespace

// Only the first colon counts: "opf:metadata" gives "metadata", "a:b:c" gives "b:c", and a name
// without a colon is returned whole.
std::string_view LocalName(std::string_view qname) {
    auto colon = qname.find(':');
    return colon == std::string_view::npos ? qname : qname.substr(colon + 1);
}

// "opf:metadata" gives "opf"; a name without a colon has an empty prefix.
std::string_view PrefixOf(std::string_view qname) {
    auto colon = qname.find(':');
    return colon == std::string_view::npos ? std::string_view() : qname.substr(0, colon);
}

std::string NamespaceFor(const TiXmlElement* element, std::string_view prefix) {
    std::string attribute = prefix.empty() ? std::string("xmlns") : "xmlns:" + std::string(prefix);
    // The walk starts at the element itself, so the nearest declaration shadows any on its
    // ancestors.
    for (const TiXmlNode* at = element; at; at = at->Parent()) {
        const TiXmlElement* e = at->ToElement();
        // The walk stops at the first non-element ancestor, such as the document node.
        if (!e) break;
        if (const char* ns = e->Attribute(attribute.c_str())) return ns;
    }
    // The xml prefix is bound by XML itself and needs no declaration.
    if (prefix == "xml") return "http://www.w3.org/XML/1998/namespace";
    return {};
}

bool IsElement(const TiXmlElement* element, std::string_view ns, std::string_view local) {
    if (!element || !element->Value()) return false;
    std::string_view qname = element->Value();
    if (LocalName(qname) != local) return false;
    std::string_view prefix = PrefixOf(qname);
    std::string declared = NamespaceFor(element, prefix);
    // A declared namespace decides alone: "opf:package" whose opf prefix is declared as another
    // namespace does not match the OPF namespace.
    if (!declared.empty()) return declared == ns;
    // With nothing declared, "metadata" matches any namespace, while "dc:title" matches only the
    // DC namespace.
    return prefix.empty() || prefix == UsualPrefix(ns);
}

const TiXmlElement* FirstChildOf(const TiXmlElement* parent, std::string_view ns, std::string_view local) {
    for (const TiXmlElement* e = parent ? parent->FirstChildElement() : nullptr; e; e = e->NextSiblingElement())
        if (IsElement(e, ns, local)) return e;
    return nullptr;
}

TiXmlElement* FirstChildOf(TiXmlElement* parent, std::string_view ns, std::string_view local) {
    return const_cast<TiXmlElement*>(FirstChildOf(static_cast<const TiXmlElement*>(parent), ns, local));
}

const TiXmlElement* NextSiblingOf(const TiXmlElement* element, std::string_view ns, std::string_view local) {
    for (const TiXmlElement* e = element ? element->NextSiblingElement() : nullptr; e; e = e->NextSiblingElement())
        if (IsElement(e, ns, local)) return e;
    return nullptr;
}

const char* AttributeOf(const TiXmlElement* element, std::string_view ns, std::string_view local) {
    for (const TiXmlAttribute* a = element ? element->FirstAttribute() : nullptr; a; a = a->Next()) {
        std::string_view name = a->Name();
        std::string_view prefix = PrefixOf(name);
        // Unprefixed attributes belong to no namespace and xmlns declarations are not data, so
        // both are skipped.
        if (prefix.empty() || prefix == "xmlns" || LocalName(name) != local) continue;
        std::string declared = NamespaceFor(element, prefix);
        // For example, "epub:type" with no xmlns:epub anywhere still matches the OPS namespace
        // through the usual prefix.
        if (declared.empty() ? prefix == UsualPrefix(ns) : declared == ns) return a->Value();
    }
    return nullptr;
}

bool HasToken(std::string_view list, std::string_view token) {
    std::size_t i = 0;
    while (i < list.size()) {
        while (i < list.size() && (list[i] == ' ' || list[i] == '\t' || list[i] == '\n' || list[i] == '\r')) ++i;
        std::size_t start = i;
        while (i < list.size() && !(list[i] == ' ' || list[i] == '\t' || list[i] == '\n' || list[i] == '\r')) ++i;
        // Runs of blanks yield no empty tokens, and the whole token must match: in "navx
        // scripted", "nav" is not found.
        if (i > start && list.substr(start, i - start) == token) return true;
    }
    return false;
}

}  // namespace vell
