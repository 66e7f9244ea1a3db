#include "ThreadGetBookInfo.h"

#include <stb/stb_image.h>
#include <tinyxml.h>

#include <cstdint>
#include <filesystem>
#include <iostream>

#include "EpubContainer.h"
#include "PackageReader.h"
#include "XmlFile.h"
#include "app/DiagnosticLog.h"
#include "app/MessageNumbers.h"
#include "app/MessagePrompt.h"
#include "app/Settings.h"
#include "platform/FileSystem.h"
#include "platform/Folders.h"
#include "platform/Image.h"
#include "platform/MessageQueue.h"
#include "platform/Random.h"
#include "platform/StopRequest.h"

namespace vell {
namespace {

const char kErrorCaption[] = "错误信息";
const char kDamaged[] = "电子书文件可能损坏！";

// The picture budget of the cover check: a larger file is not read into memory at all.
constexpr std::uint64_t kMaxCoverFileBytes = 64ULL << 20;

std::string SizeText(std::uint64_t bytes) {
    return bytes >= (1ULL << 20) ? std::to_string(bytes >> 20) + "MB" : std::to_string(bytes) + "字节";
}

// The box text for a book that could not be unpacked: the damaged-book text for the zip
// library's own errors, a text of its own for each refusal.
std::string UnpackFailureText(int rc) {
    switch (rc) {
        case kUnpackEntryOverrun:
            return "电子书文件中有内容超出了它记录的大小，文件可能损坏或被篡改！";
        case kUnpackRatioTooHigh:
            return "电子书文件中有内容的压缩比超过1000:1，疑似恶意文件，已拒绝解压！";
        case kUnpackBookTooLarge:
            return "电子书解压后超过允许的大小（" + SizeText(CurrentSettings().maxBookBytes) + "），无法处理！";
        case kUnpackNoSpace:
            return "临时文件夹所在磁盘的剩余空间不足，无法解压电子书！";
        default:
            return kDamaged;
    }
}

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

ThreadGetBookInfo::ThreadGetBookInfo(HWND owner, CProgressWnd* progress, MessagePrompt* prompt,
                                     std::ostream* diagnostics)
    : owner_(owner), progress_(progress), prompt_(prompt), diagnostics_(diagnostics) {}

ThreadGetBookInfo::~ThreadGetBookInfo() { Join(); }

void ThreadGetBookInfo::SetBookPaths(const std::vector<std::string>& paths) { bookPaths_ = paths; }

void ThreadGetBookInfo::Fail(Outcome& outcome, const std::string& boxText, const std::string& error) {
    static StderrPrompt fallback;
    (prompt_ ? *prompt_ : static_cast<MessagePrompt&>(fallback)).Show(boxText, kErrorCaption, MSGBOX_TYPE_OK);
    success_ = false;
    outcome.ok = false;
    outcome.error = error;
}

void ThreadGetBookInfo::Run() {
    std::ostream& diag = diagnostics_ ? *diagnostics_ : std::cerr;
    // With room for every book made beforehand, adding a book's results cannot fail halfway
    // and leave the parallel lists out of step.
    records_.reserve(bookPaths_.size());
    unpackFolders_.reserve(bookPaths_.size());
    rootfilePaths_.reserve(bookPaths_.size());
    outcomes_.reserve(bookPaths_.size());
    for (const std::string& bookPath : bookPaths_) {
        Outcome outcome;
        outcome.bookPath = bookPath;
        // After a stop request the remaining books are not even unpacked; nobody waits for a box.
        if (StopRequested()) {
            success_ = false;
            outcome.error = "not read: stopped at the user's request";
            outcomes_.push_back(std::move(outcome));
            continue;
        }
        // A book that ends in an exception (no memory) fails alone; the completion message is
        // still posted after the last book.
        try {
            ReadOneBook(outcome, diag);
        } catch (const std::exception& e) {
            Fail(outcome, bookPath + "\n" + kDamaged, std::string("cannot read the book: ") + e.what());
        }
        outcomes_.push_back(std::move(outcome));
    }
    PostMessage(owner_, WM_BOOKINFO_DONE, reinterpret_cast<WPARAM>(this), 0);
}

void ThreadGetBookInfo::ReadOneBook(Outcome& outcome, std::ostream& diag) {
    const std::string& bookPath = outcome.bookPath;
    std::string unpackFolder;
    std::string why;
    int rc = UnpackEpub(bookPath, unpackFolder, &why);
    outcome.unpackFolder = unpackFolder;
    // A stopped book gets neither the cover repair nor a box: the program is on its way out.
    if (rc == kUnpackStopped) {
        success_ = false;
        outcome.error = "cannot unpack the book: " + why;
        return;
    }
    AddCoverIfNeeded(unpackFolder);
    if (rc != 0) {
        bool refused = rc == kUnpackEntryOverrun || rc == kUnpackRatioTooHigh || rc == kUnpackBookTooLarge ||
                       rc == kUnpackNoSpace;
        Fail(outcome, bookPath + "\n" + UnpackFailureText(rc),
             refused ? "cannot unpack the book: " + why : "cannot unpack the book (zip error " + std::to_string(rc) + ")");
        return;
    }
    if (CheckMimetype(unpackFolder) != 0) diag << "Invalid mimetype.\n" << std::flush;
    std::string rootfilePath;
    // An empty full-path is still a path read from the container (it names the unpack folder
    // itself); only the package reading then fails.
    if (int found = ReadRootfilePath(unpackFolder, rootfilePath); found != 0) {
        if (found != -2) diag << "Cannot get the path of root file.\n" << std::flush;
        rootfilePath.clear();
    }
    BookInfo info;
    if (ReadBookInfo(rootfilePath, bookPath, unpackFolder, info) != 0) {
        diag << "Cannot get the Info about the book.\n" << std::flush;
        Fail(outcome, kDamaged,
             rootfilePath.empty() ? "no package document named in META-INF/container.xml"
                                  : "cannot read the package document or its table of contents");
        return;
    }
    outcome.ok = true;
    unpackFolders_.push_back(std::move(unpackFolder));
    rootfilePaths_.push_back(std::move(rootfilePath));
    records_.push_back(std::move(info));
}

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
