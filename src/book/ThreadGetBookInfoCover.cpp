// The cover repair of the book information task: the declarations a book lacks, and the
// default cover files beside its package document.
#include "ThreadGetBookInfo.h"

#include <tinyxml.h>

#include <cstdint>
#include <filesystem>
#include <set>

#include "BookHref.h"
#include "EpubContainer.h"
#include "XmlFile.h"
#include "XmlNames.h"
#include "app/DiagnosticLog.h"
#include "platform/FileSystem.h"
#include "platform/Folders.h"
#include "CoverImage.h"
#include "platform/Image.h"
#include "platform/Random.h"

namespace vell {
namespace {

std::string ResourceFile(const char* name) { return (ResourceFolder() / "Resource" / name).string(); }

TiXmlElement* AppendElement(TiXmlElement* parent, const char* name,
                            std::initializer_list<std::pair<const char*, const char*>> attributes) {
    TiXmlElement element(name);
    for (const auto& [key, value] : attributes) element.SetAttribute(key, value);
    return parent->InsertEndChild(element)->ToElement();
}

// Copies a resource to `target` when `target` lies inside `root`, making its folders.
bool CopyResourceInside(const char* resource, const std::string& root, const std::string& relative) {
    auto target = PathInside(root, relative);
    if (!target) return false;
    CreateFolders(std::filesystem::path(*target).parent_path());
    return CopyFileOverwrite(ResourceFile(resource), *target);
}

// The default cover at `relative`, in the format its name asks for where we can write it (a
// cover declared as "logo.png" must be a PNG), else as the shipped JPEG.
bool WriteDefaultCover(const std::string& root, const std::string& relative) {
    std::string extension = std::filesystem::path(relative).extension().string();
    for (char& c : extension)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (extension == ".png" || extension == ".bmp") {
        auto target = PathInside(root, relative);
        auto picture = Image::Load(ResourceFile("defaultCover.jpg"));
        if (target && picture) {
            CreateFolders(std::filesystem::path(*target).parent_path());
            if (picture->Save(*target)) return true;
        }
    }
    return CopyResourceInside("defaultCover.jpg", root, relative);
}

std::string Lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// Whether a file of that name exists in its folder in any case: the book may be read on a
// file system that does not tell cases apart.
bool ExistsAnyCase(const std::string& path) {
    std::filesystem::path p(path);
    if (Exists(p)) return true;
    const std::string wanted = Lower(p.filename().string());
    for (const auto& name : ListFolder(p.parent_path()))
        if (Lower(name) == wanted) return true;
    return false;
}

// The cover page the repair adds: the shipped page when it fits as it is (an EPUB 2 book whose
// cover is "cover.jpg" beside it), else one made for the cover in use and the book's version.
bool WriteCoverPage(const std::string& root, const std::string& pagePath, const std::string& imagePath, bool epub3) {
    const std::string image = imagePath.empty() ? std::string("cover.jpg") : RelativeHref(pagePath, imagePath);
    if (!epub3 && image == "cover.jpg") return CopyResourceInside("cover.xhtml", root, pagePath);
    auto target = PathInside(root, pagePath);
    if (!target) return false;
    std::string src;
    for (char c : image) {
        if (c == '&') src += "&amp;";
        else if (c == '"') src += "&quot;";
        else if (c == '<') src += "&lt;";
        else src += c;
    }
    std::string page;
    if (epub3) {
        page = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!DOCTYPE html>\n"
               "<html xmlns=\"http://www.w3.org/1999/xhtml\" xmlns:epub=\"http://www.idpf.org/2007/ops\" "
               "xml:lang=\"zh-CN\" lang=\"zh-CN\">\n<head>\n<meta charset=\"utf-8\" />\n<title>封面</title>\n"
               "<style>\nhtml, body { margin: 0; padding: 0; height: 100%; text-align: center; }\n"
               "img { max-width: 100%; max-height: 100%; height: 100%; }\n</style>\n</head>\n"
               "<body epub:type=\"cover\">\n<div class=\"cover\"><img src=\"" + src +
               "\" alt=\"封面\" /></div>\n</body>\n</html>\n";
    } else {
        auto shipped = LoadFile(ResourceFile("cover.xhtml"));
        if (!shipped) return false;
        page = *shipped;
        auto at = page.find("src=\"cover.jpg\"");
        if (at != std::string::npos) page.replace(at, 15, "src=\"" + src + "\"");
    }
    CreateFolders(std::filesystem::path(*target).parent_path());
    return SaveFile(*target, page);
}

}  // namespace

bool ThreadGetBookInfo::AddCoverIfNeeded(const std::string& unpackFolder, bool* coverAdded) {
    std::string rootfilePath;
    int found = unpackFolder.empty() ? -1 : ReadRootfilePath(unpackFolder, rootfilePath);
    // With an empty full-path the package document would be the unpack folder itself, which
    // cannot be loaded: that is a failed modification, not a missing path.
    if (found == -2) {
        VELL_REPORT("ThreadGetBookInfo::AddCoverIfNeeded", "修改opf文件失败");
        return false;
    }
    if (found != 0) {
        VELL_REPORT("ThreadGetBookInfo::AddCoverIfNeeded", "无法解析出opf文件的位置");
        return false;
    }
    if (!ModifyOpfFile(unpackFolder + "/" + rootfilePath, unpackFolder, coverAdded)) {
        VELL_REPORT("ThreadGetBookInfo::AddCoverIfNeeded", "修改opf文件失败");
        return false;
    }
    return true;
}

bool ThreadGetBookInfo::ModifyOpfFile(const std::string& opfPath, const std::string& confineTo, bool* coverAdded) {
    if (coverAdded) *coverAdded = false;
    std::size_t slash = opfPath.find_last_of("/\\");
    std::string packageFolder = slash == std::string::npos ? std::string() : opfPath.substr(0, slash + 1);
    std::string root = confineTo.empty() ? packageFolder : confineTo;
    if (root.empty()) root = ".";
    // Paths below the package folder, as seen from the confining root.
    std::string below;
    auto rel = std::filesystem::path(packageFolder.empty() ? "." : packageFolder)
                   .lexically_normal()
                   .lexically_relative(std::filesystem::path(root).lexically_normal());
    for (const auto& step : rel) {
        if (!step.empty() && step != ".") below += step.string() + "/";
    }
    // The package document as a path inside the confining root, for resolving its hrefs.
    const std::string packagePath = below + std::filesystem::path(opfPath).filename().string();

    TiXmlDocument doc;
    if (!LoadXmlFile(doc, opfPath)) return false;
    TiXmlElement* package = doc.RootElement();
    // Without a package element this is not a package document; nothing can be declared.
    if (!package || !IsElement(package, kOpfNamespace, "package")) return false;
    // New elements carry the prefix the package gives its own.
    const std::string prefix = PrefixOf(package->Value()).empty() ? std::string() : std::string(PrefixOf(package->Value())) + ":";
    const std::string version = package->Attribute("version") ? package->Attribute("version") : "";
    const bool epub3 = !version.empty() && version[0] >= '3';
    bool modified = false;

    TiXmlElement* metadata = FirstChildOf(package, kOpfNamespace, "metadata");
    TiXmlElement* manifest = FirstChildOf(package, kOpfNamespace, "manifest");
    TiXmlElement* guide = FirstChildOf(package, kOpfNamespace, "guide");
    std::set<std::string> ids;
    std::set<std::string> taken;  // lower-case paths of the manifest, for free names
    TiXmlElement* coverImage = nullptr;
    TiXmlElement* coverPage = nullptr;
    TiXmlElement* propertiesCover = nullptr;
    for (TiXmlElement* item = manifest ? manifest->FirstChildElement() : nullptr; item;
         item = item->NextSiblingElement()) {
        const char* id = item->Attribute("id");
        const char* href = item->Attribute("href");
        if (href)
            if (auto target = ResolveHref(packagePath, href)) taken.insert(Lower(target->path));
        if (!id) continue;
        ids.insert(id);
        if (std::string(id) == "cover-image") coverImage = item;
        if (std::string(id) == "cover") coverPage = item;
        if (!propertiesCover && item->Attribute("properties") && HasToken(item->Attribute("properties"), "cover-image"))
            propertiesCover = item;
    }
    // The cover image as the book declares it: the id the reader apps know, the EPUB 2 meta,
    // or the EPUB 3 property.
    bool metaCover = false;
    for (TiXmlElement* meta = metadata ? metadata->FirstChildElement() : nullptr; meta && !coverImage;
         meta = meta->NextSiblingElement()) {
        const char* name = meta->Attribute("name");
        const char* content = meta->Attribute("content");
        if (!IsElement(meta, kOpfNamespace, "meta") || !name || !content || std::string(name) != "cover") continue;
        for (TiXmlElement* item = manifest ? manifest->FirstChildElement() : nullptr; item;
             item = item->NextSiblingElement()) {
            if (item->Attribute("id") && std::string(item->Attribute("id")) == content) {
                coverImage = item;
                metaCover = true;
                break;
            }
        }
    }
    if (!coverImage) coverImage = propertiesCover;
    std::string guideCover;  // the cover page the guide names, inside the root
    for (TiXmlElement* ref = guide ? guide->FirstChildElement() : nullptr; ref; ref = ref->NextSiblingElement()) {
        const char* type = ref->Attribute("type");
        const char* href = ref->Attribute("href");
        if (IsElement(ref, kOpfNamespace, "reference") && type && href && std::string(type) == "cover" && guideCover.empty())
            if (auto target = ResolveHref(packagePath, href)) guideCover = target->path;
    }
    // An item with the id "cover" declares the cover page, unless it is a picture (as some
    // makers name their cover image).
    const char* coverPageType = coverPage ? coverPage->Attribute("media-type") : nullptr;
    const bool pageDeclared =
        !guideCover.empty() || (coverPage && !(coverPageType && std::string(coverPageType).rfind("image/", 0) == 0));

    // A name beside the package document that no file of the book has, whatever the case.
    auto freeName = [&](const std::string& stem, const std::string& extension) {
        for (int n = 0;; ++n) {
            std::string name = n == 0 ? stem + extension : stem + "-" + std::to_string(n) + extension;
            auto target = PathInside(root, below + name);
            if (!target) return name;
            if (!taken.count(Lower(below + name)) && !ExistsAnyCase(*target)) return name;
        }
    };
    auto freeId = [&](const std::string& wanted) {
        std::string id = wanted;
        for (int n = 1; ids.count(id); ++n) id = wanted + "-" + std::to_string(n);
        ids.insert(id);
        return id;
    };

    std::string coverImagePath;  // inside the root
    if (manifest && coverImage) {
        const char* href = coverImage->Attribute("href");
        auto target = href ? ResolveHref(packagePath, href) : std::nullopt;
        if (target && !target->path.empty()) {
            coverImagePath = target->path;
            // A declared cover that is missing gets the default picture; a file of the book is
            // never overwritten, even one we cannot show.
            auto file = PathInside(root, target->path);
            if (file && (!Exists(*file) || FileSize(*file).value_or(1) == 0))
                WriteDefaultCover(root, target->path);
        }
    } else if (manifest) {
        std::string name = freeName("cover", ".jpg");
        AppendElement(manifest, (prefix + "item").c_str(),
                      {{"id", freeId("cover-image").c_str()}, {"media-type", "image/jpeg"}, {"href", name.c_str()}});
        if (!CopyResourceInside("defaultCover.jpg", root, below + name))
            VELL_REPORT("ThreadGetBookInfo::ModifyOpfFile", "复制默认封面失败！");
        taken.insert(Lower(below + name));
        coverImagePath = below + name;
        modified = true;
        if (coverAdded) *coverAdded = true;
    }
    // The EPUB 2 meta names the cover image by the id the repair gives it; a book that declares
    // its cover otherwise needs none.
    if (metadata && !metaCover && !propertiesCover && !FirstChildOf(metadata, kOpfNamespace, "meta")) {
        AppendElement(metadata, (prefix + "meta").c_str(), {{"content", "cover-image"}, {"name", "cover"}});
        modified = true;
    }

    std::string coverPagePath = guideCover;
    if (coverPagePath.empty() && coverPage && pageDeclared)
        if (auto target = ResolveHref(packagePath, coverPage->Attribute("href") ? coverPage->Attribute("href") : ""))
            coverPagePath = target->path;
    if (manifest && !pageDeclared) {
        std::string name = freeName("cover", ".xhtml");
        AppendElement(manifest, (prefix + "item").c_str(),
                      {{"id", freeId("cover").c_str()}, {"media-type", "application/xhtml+xml"}, {"href", name.c_str()}});
        coverPagePath = below + name;
        if (!WriteCoverPage(root, coverPagePath, coverImagePath, epub3))
            VELL_REPORT("ThreadGetBookInfo::ModifyOpfFile", "复制默认cover.xhtml失败！");
        modified = true;
    }

    if (!guide) {
        guide = package->InsertEndChild(TiXmlElement((prefix + "guide").c_str()))->ToElement();
        modified = true;
    }
    if (!FirstChildOf(guide, kOpfNamespace, "reference") && !coverPagePath.empty()) {
        std::string href = RelativeHref(packagePath, coverPagePath);
        AppendElement(guide, (prefix + "reference").c_str(), {{"type", "cover"}, {"title", "封面"}, {"href", href.c_str()}});
        modified = true;
    }
    if (modified) SaveXmlFile(doc, opfPath);
    return true;
}

}  // namespace vell
