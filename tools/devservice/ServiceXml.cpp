/*
 * Checks XML from outside with expat before TinyXML parses it, and builds the service's XML
 * replies with TinyXML. CheckXml runs a streaming expat parse whose handlers share one Scan
 * record. They count element depth and stop the parser on a doctype or on nesting past the limit.
 * ParseOutsideXml runs that check first and passes the text to TinyXML only when it passes. The
 * reply builders start from a document holding only the XML declaration, add elements that the
 * document then owns, and print it with four-space indentation.
 */
#include "ServiceXml.h"

#include <expat.h>

#include <algorithm>
#include <memory>

namespace devservice {
namespace {

// The handlers share this through expat's user data; problem lets CheckXml tell a stop it asked
// for apart from a syntax error.
struct Scan {
    XML_Parser parser = nullptr;
    int depth = 0;
    int maxDepth = 0;
    std::string problem;  // set by a handler that stopped the parser
};

void XMLCALL OnStart(void* data, const XML_Char*, const XML_Char**) {
    auto* scan = static_cast<Scan*>(data);
    // With maxDepth 256, the 256th nested element passes and the 257th stops the parse.
    if (++scan->depth > scan->maxDepth) {
        scan->problem = "nested deeper than " + std::to_string(scan->maxDepth) + " elements";
        XML_StopParser(scan->parser, XML_FALSE);
    }
}

void XMLCALL OnEnd(void* data, const XML_Char*) { --static_cast<Scan*>(data)->depth; }

// Our documents never carry one, and refusing it leaves no entity expansion to reason about.
void XMLCALL OnDoctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
    auto* scan = static_cast<Scan*>(data);
    scan->problem = "has a document type declaration";
    XML_StopParser(scan->parser, XML_FALSE);
}

}  // namespace

std::string CheckXml(const std::string& text, size_t maxBytes, int maxDepth) {
    // Checked before any parsing, so oversized text is never fed to expat.
    if (text.size() > maxBytes) return "larger than " + std::to_string(maxBytes) + " bytes";
    std::unique_ptr<XML_ParserStruct, void (*)(XML_Parser)> parser(XML_ParserCreate(nullptr),
                                                                   XML_ParserFree);
    if (!parser) return "out of memory";
    Scan scan;
    scan.parser = parser.get();
    scan.maxDepth = maxDepth;
    XML_SetUserData(parser.get(), &scan);
    XML_SetElementHandler(parser.get(), OnStart, OnEnd);
    XML_SetStartDoctypeDeclHandler(parser.get(), OnDoctype);
    // Fed in pieces, as a stream: nothing here grows with the nesting but a counter.
    const size_t piece = 64 * 1024;
    size_t at = 0;
    // A do-while so that empty text still makes one final call and is reported by expat instead of
    // passing.
    do {
        size_t length = std::min(piece, text.size() - at);
        // Only the call carrying the last piece is final, and only then can expat report an
        // element left unclosed.
        bool last = at + length == text.size();
        if (XML_Parse(parser.get(), text.data() + at, static_cast<int>(length), last) != XML_STATUS_OK) {
            // A stop from a handler also makes XML_Parse fail, so the handler's reason is returned
            // before the generic one.
            if (!scan.problem.empty()) return scan.problem;
            return std::string("not well-formed XML (") +
                   XML_ErrorString(XML_GetErrorCode(parser.get())) + " at line " +
                   std::to_string(XML_GetCurrentLineNumber(parser.get())) + ")";
        }
        at += length;
    } while (at < text.size());
    return {};
}

bool ParseOutsideXml(const std::string& text, size_t maxBytes, TiXmlDocument& doc, std::string& why) {
    why = CheckXml(text, maxBytes);
    if (!why.empty()) return false;
    doc.Parse(text.c_str(), nullptr, TIXML_ENCODING_UTF8);
    if (doc.Error()) {
        why = std::string("unreadable XML (") + doc.ErrorDesc() + ")";
        return false;
    }
    return true;
}

std::string ChildText(TiXmlElement* parent, const char* name) {
    // A null parent and a missing child both give empty text.
    TiXmlElement* e = parent ? parent->FirstChildElement(name) : nullptr;
    // GetText is also null for an element with no text, which likewise gives empty text.
    const char* t = e ? e->GetText() : nullptr;
    return t ? t : "";
}

TiXmlDocument NewXmlDocument() {
    TiXmlDocument doc;
    doc.LinkEndChild(new TiXmlDeclaration("1.0", "utf-8", ""));
    return doc;
}

TiXmlElement* AddTextChild(TiXmlNode* parent, const char* name, const std::string& text) {
    auto* e = new TiXmlElement(name);
    e->LinkEndChild(new TiXmlText(text));
    parent->LinkEndChild(e);
    return e;
}

std::string PrintXml(TiXmlDocument& doc) {
    TiXmlPrinter printer;
    printer.SetIndent("    ");
    doc.Accept(&printer);
    return printer.Str();
}

std::string StatusReply(const std::vector<std::pair<std::string, std::string>>& children) {
    TiXmlDocument doc = NewXmlDocument();
    auto* root = new TiXmlElement("Response");
    doc.LinkEndChild(root);
    for (const auto& [name, text] : children) AddTextChild(root, name.c_str(), text);
    return PrintXml(doc);
}

std::string UploadReply(const std::string& status, long long offset) {
    TiXmlDocument doc = NewXmlDocument();
    auto* root = new TiXmlElement("Response");
    doc.LinkEndChild(root);
    auto* payload = new TiXmlElement("Payload");
    root->LinkEndChild(payload);
    AddTextChild(payload, "StatusCode", status);
    AddTextChild(payload, "Offset", std::to_string(offset));
    return PrintXml(doc);
}

}  // namespace devservice
