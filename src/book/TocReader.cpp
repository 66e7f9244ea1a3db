/*
 * Reads chapter titles from an NCX file. It gathers the navPoint elements under ncx/navMap in
 * document order, then keeps each entry whose content src is neither a guide reference nor a
 * continuation of the source kept last. Each kept entry's navLabel/text is turned into UTF-8 using
 * the encoding the declaration names.
 */
#include "TocReader.h"

#include <tinyxml.h>

#include "XmlFile.h"

namespace vell {

void CollectNavPoints(const TiXmlElement* first, const char* name, std::vector<const TiXmlElement*>& out) {
    // Each stack entry is the next element of a sibling chain still to be visited.
    std::vector<const TiXmlElement*> pending;
    if (first) pending.push_back(first);
    while (!pending.empty()) {
        const TiXmlElement* at = pending.back();
        pending.pop_back();
        out.push_back(at);
        // The sibling is pushed before the child, so the child is popped first: for A(A1, A2), B
        // the order comes out A, A1, A2, B.
        if (const TiXmlElement* next = at->NextSiblingElement(name)) pending.push_back(next);
        if (const TiXmlElement* child = at->FirstChildElement(name)) pending.push_back(child);
    }
}

int ReadTableOfContents(const std::string& ncxPath, const std::set<std::string>& guideReferences, BookInfo& info) {
    TiXmlDocument doc;
    if (ncxPath.empty() || !LoadXmlFile(doc, ncxPath)) return -1;
    std::string encoding = DeclaredEncoding(doc);

    const TiXmlElement* first =
        TiXmlHandle(&doc).FirstChildElement("ncx").FirstChildElement("navMap").FirstChildElement("navPoint").ToElement();
    std::vector<const TiXmlElement*> entries;
    CollectNavPoints(first, "navPoint", entries);

    std::string lastKept;
    for (const TiXmlElement* entry : entries) {
        const TiXmlElement* content = entry->FirstChildElement("content");
        const char* src = content ? content->Attribute("src") : nullptr;
        std::string source = src ? src : "";
        if (guideReferences.count(source)) continue;
        // A prefix match, so "ch1.html#part2" is dropped after "ch1.html" was kept; an empty
        // source never sets this test off.
        if (!lastKept.empty() && source.compare(0, lastKept.size(), lastKept) == 0) continue;
        lastKept = source;
        const TiXmlElement* text =
            TiXmlHandle(const_cast<TiXmlElement*>(entry)).FirstChildElement("navLabel").FirstChildElement("text").ToElement();
        // A navPoint without a label still yields one empty title, which keeps titles one per kept
        // entry.
        info.push_back(XmlTextToUtf8(text ? text->GetText() : nullptr, encoding));
    }
    return 0;
}

}  // namespace vell
