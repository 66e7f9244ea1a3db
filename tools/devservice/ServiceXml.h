#pragma once
// XML in and out of the service. Text from outside passes a streaming check with expat (size,
// depth, well-formedness) before TinyXML sees it, because TinyXML recurses once per level of
// nesting and a deep enough document would overflow the stack.
#include <tinyxml.h>

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace devservice {

// The deepest element nesting accepted from outside; the client's documents nest four deep.
constexpr int kMaxXmlDepth = 256;

// Empty when the text is at most maxBytes long, well-formed, without a document type
// declaration and nested at most maxDepth elements deep; otherwise a short reason.
std::string CheckXml(const std::string& text, size_t maxBytes, int maxDepth = kMaxXmlDepth);
// CheckXml, then TinyXML. False, with the reason, when either fails.
bool ParseOutsideXml(const std::string& text, size_t maxBytes, TiXmlDocument& doc, std::string& why);

// The text of the first child element of that name; empty when there is none.
std::string ChildText(TiXmlElement* parent, const char* name);

TiXmlDocument NewXmlDocument();
TiXmlElement* AddTextChild(TiXmlNode* parent, const char* name, const std::string& text);
std::string PrintXml(TiXmlDocument& doc);
// Response with the children in order.
std::string StatusReply(const std::vector<std::pair<std::string, std::string>>& children);
// Response/Payload with StatusCode and Offset: the reply to both upload steps.
std::string UploadReply(const std::string& status, long long offset);

}  // namespace devservice
