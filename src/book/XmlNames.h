#pragma once
// Element and attribute names of book XML matched by namespace and local name, so that a
// package that prefixes its own elements ("opf:metadata") reads like one that does not.
#include <string>
#include <string_view>

class TiXmlElement;

namespace vell {

inline constexpr std::string_view kOpfNamespace = "http://www.idpf.org/2007/opf";
inline constexpr std::string_view kDcNamespace = "http://purl.org/dc/elements/1.1/";
inline constexpr std::string_view kOpsNamespace = "http://www.idpf.org/2007/ops";
inline constexpr std::string_view kXhtmlNamespace = "http://www.w3.org/1999/xhtml";
inline constexpr std::string_view kContainerNamespace = "urn:oasis:names:tc:opendocument:xmlns:container";

// The part of a qualified name after its colon.
std::string_view LocalName(std::string_view qname);
std::string_view PrefixOf(std::string_view qname);

// The namespace a prefix ("" for none) stands for at `element`, from the xmlns declarations on
// it and its ancestors; empty when none is declared.
std::string NamespaceFor(const TiXmlElement* element, std::string_view prefix);

// Whether the element is `local` of namespace `ns`. An element whose prefix is declared nowhere
// matches when it has no prefix or the prefix usual for that namespace ("opf", "dc"), as books
// written without declarations are read.
bool IsElement(const TiXmlElement* element, std::string_view ns, std::string_view local);

const TiXmlElement* FirstChildOf(const TiXmlElement* parent, std::string_view ns, std::string_view local);
const TiXmlElement* NextSiblingOf(const TiXmlElement* element, std::string_view ns, std::string_view local);
TiXmlElement* FirstChildOf(TiXmlElement* parent, std::string_view ns, std::string_view local);

// An attribute of namespace `ns` by local name ("epub:type"); null when absent.
const char* AttributeOf(const TiXmlElement* element, std::string_view ns, std::string_view local);

// Whether a blank-separated list ("nav scripted") holds the token.
bool HasToken(std::string_view list, std::string_view token);

}  // namespace vell
