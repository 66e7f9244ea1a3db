// The cover repair of the book information task: the declarations a book lacks, and the
// default cover files beside its package document.
#include "ThreadGetBookInfo.h"

#include <stb/stb_image.h>
#include <tinyxml.h>

#include <cstdint>
#include <filesystem>

#include "EpubContainer.h"
#include "XmlFile.h"
#include "app/DiagnosticLog.h"
#include "platform/FileSystem.h"
#include "platform/Folders.h"
#include "platform/Image.h"
#include "platform/Random.h"

namespace vell {
namespace {

// The picture budget of the cover check: a larger file is not read into memory at all.
constexpr std::uint64_t kMaxCoverFileBytes = 64ULL << 20;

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

// Whether the declared cover can be shown. Pictures too large to decode within a modest memory
// budget are judged by their header alone: they are real pictures and must not be replaced.
bool CoverImageLoads(const std::string& path) {
    constexpr long long kMaxDecodedPixels = 16ll << 20;
    int w = 0, h = 0, channels = 0;
    if (IsFolder(path)) return false;
    // A cover this large is no cover; the default one takes its place.
    if (auto size = FileSize(path); !size || *size > kMaxCoverFileBytes) return false;
    if (!stbi_info(path.c_str(), &w, &h, &channels)) return false;
    if (static_cast<long long>(w) * h > kMaxDecodedPixels) return true;
    return Image::Load(path).has_value();
}

// TinyXML's own file writer, through a temporary file renamed into place, so that a failed
// save never leaves a half-written package document.
bool SaveDocument(TiXmlDocument& doc, const std::string& path) {
    std::string tmp = path + ".part-" + RandomHex(6);
    if (!doc.SaveFile(tmp.c_str())) {
        DeleteFileAt(tmp);
        return false;
    }
    std::error_code ec;
    std::filesystem::rename(tmp, path, ec);
    if (ec) DeleteFileAt(tmp);
    return !ec;
}

}  // namespace

bool ThreadGetBookInfo::AddCoverIfNeeded(const std::string& unpackFolder) {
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
    if (!ModifyOpfFile(unpackFolder + "/" + rootfilePath, unpackFolder)) {
        VELL_REPORT("ThreadGetBookInfo::AddCoverIfNeeded", "修改opf文件失败");
        return false;
    }
    return true;
}

bool ThreadGetBookInfo::ModifyOpfFile(const std::string& opfPath, const std::string& confineTo) {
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

    TiXmlDocument doc;
    if (!LoadXmlFile(doc, opfPath)) return false;
    TiXmlElement* package = doc.FirstChildElement("package");
    // Without a package element this is not a package document; nothing can be declared.
    if (!package) return false;
    bool modified = false;

    TiXmlElement* guide = package->FirstChildElement("guide");
    if (!guide) {
        guide = package->InsertEndChild(TiXmlElement("guide"))->ToElement();
        modified = true;
    }
    if (!guide->FirstChildElement("reference")) {
        AppendElement(guide, "reference", {{"type", "cover"}, {"title", "封面"}, {"href", "coverpage.html"}});
        modified = true;
    }
    if (TiXmlElement* metadata = package->FirstChildElement("metadata"); metadata && !metadata->FirstChildElement("meta")) {
        AppendElement(metadata, "meta", {{"content", "cover-image"}, {"name", "cover"}});
        modified = true;
    }

    TiXmlElement* manifest = package->FirstChildElement("manifest");
    TiXmlElement* coverImage = nullptr;
    TiXmlElement* coverPage = nullptr;
    for (TiXmlElement* item = manifest ? manifest->FirstChildElement() : nullptr; item;
         item = item->NextSiblingElement()) {
        const char* id = item->Attribute("id");
        if (!id) continue;
        if (std::string(id) == "cover-image") coverImage = item;
        if (std::string(id) == "cover") coverPage = item;
    }

    if (manifest) {
        if (coverImage) {
            const char* href = coverImage->Attribute("href");
            if (href && *href) {
                auto target = PathInside(root, below + href);
                if (target && !CoverImageLoads(*target)) CopyResourceInside("defaultCover.jpg", root, below + href);
            }
        } else {
            AppendElement(manifest, "item", {{"id", "cover-image"}, {"media-type", "image/jpeg"}, {"href", "cover.jpg"}});
            if (!CopyResourceInside("defaultCover.jpg", root, below + "cover.jpg"))
                VELL_REPORT("ThreadGetBookInfo::ModifyOpfFile", "复制默认封面失败！");
            modified = true;
        }
        if (!coverPage) {
            AppendElement(manifest, "item",
                          {{"id", "cover"}, {"media-type", "application/xhtml+xml"}, {"href", "cover.xhtml"}});
            if (!CopyResourceInside("cover.xhtml", root, below + "cover.xhtml"))
                VELL_REPORT("ThreadGetBookInfo::ModifyOpfFile", "复制默认cover.xhtml失败！");
            modified = true;
        }
    }
    if (modified) SaveDocument(doc, opfPath);
    return true;
}

}  // namespace vell
