#include "PackageReader.h"

#include <tinyxml.h>

#include <set>

#include "EpubContainer.h"
#include "TocReader.h"
#include "XmlFile.h"
#include "platform/FileSystem.h"

namespace vell {
namespace {

std::string FirstText(const TiXmlElement* metadata, const char* name, const std::string& encoding) {
    const TiXmlElement* e = metadata ? metadata->FirstChildElement(name) : nullptr;
    return XmlTextToUtf8(e ? e->GetText() : nullptr, encoding);
}

}  // namespace

int ReadBookInfo(const std::string& rootfilePath, const std::string& epubPath, const std::string& unpackFolder,
                 BookInfo& info) {
    info.assign(kBookFirstChapter, std::string());
    std::size_t slash = rootfilePath.rfind('/');
    std::string packageFolder = slash == std::string::npos ? std::string() : rootfilePath.substr(0, slash);
    std::string hrefBase = packageFolder.empty() ? std::string() : packageFolder + "/";

    TiXmlDocument doc;
    if (rootfilePath.empty() || !PathInside(unpackFolder, rootfilePath) ||
        !LoadXmlFile(doc, unpackFolder + "/" + rootfilePath)) {
        return -1;
    }
    std::string encoding = DeclaredEncoding(doc);
    TiXmlHandle package = TiXmlHandle(&doc).FirstChildElement("package");

    std::set<std::string> guideReferences;
    for (const TiXmlElement* ref = package.FirstChildElement("guide").FirstChildElement("reference").ToElement(); ref;
         ref = ref->NextSiblingElement("reference")) {
        if (const char* href = ref->Attribute("href")) guideReferences.insert(href);
    }

    const TiXmlElement* spine = package.FirstChildElement("spine").ToElement();
    const char* tocId = spine ? spine->Attribute("toc") : nullptr;

    std::string ncxHref;
    bool haveNcx = false;
    bool haveCover = false;
    for (const TiXmlElement* item = package.FirstChildElement("manifest").FirstChildElement("item").ToElement(); item;
         item = item->NextSiblingElement("item")) {
        const char* id = item->Attribute("id");
        if (!id) continue;
        const char* href = item->Attribute("href");
        if (tocId && std::string(id) == tocId) {
            ncxHref = href ? href : "";
            haveNcx = true;
        }
        if (std::string(id) == "cover-image" && !haveCover) {
            haveCover = true;
            // A cover outside the book would be copied into the published app; such a
            // declaration counts as no cover.
            if (href && *href) info[kBookCover] = PathInside(unpackFolder, hrefBase + href).value_or("");
            for (char& c : info[kBookCover]) {
                if (c == '\\') c = '/';
            }
        }
    }

    const TiXmlElement* metadata = package.FirstChildElement("metadata").ToElement();
    info[kBookTitle] = FirstText(metadata, "dc:title", encoding);
    info[kBookAuthor] = FirstText(metadata, "dc:creator", encoding);
    info[kBookDescription] = FirstText(metadata, "dc:description", encoding);
    info[kBookSize] = std::to_string(FileSize(epubPath).value_or(0));

    std::string ncxPath;
    if (haveNcx && !ncxHref.empty()) ncxPath = PathInside(unpackFolder, hrefBase + ncxHref).value_or("");
    return ReadTableOfContents(ncxPath, guideReferences, info);
}

}  // namespace vell
