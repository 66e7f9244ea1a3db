#include "EpubContainer.h"

#include <tinyxml.h>
#include <unzip.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "XmlFile.h"
#include "platform/FileSystem.h"
#include "platform/Folders.h"
#include "platform/Guid.h"

namespace vell {
namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

struct UnzCloser {
    void operator()(void* zf) const { unzClose(zf); }
};

// Writes the current entry to `target`, streaming through a fixed buffer. On failure the
// partial file is removed so that nothing half-written looks complete.
int ExtractCurrent(unzFile zf, const std::string& target, std::vector<char>& buffer) {
    int rc = unzOpenCurrentFile(zf);
    if (rc != UNZ_OK) return rc;
    std::FILE* out = std::fopen(target.c_str(), "wb");
    if (!out) {
        unzCloseCurrentFile(zf);
        return UNZ_ERRNO;
    }
    for (;;) {
        int got = unzReadCurrentFile(zf, buffer.data(), static_cast<unsigned>(buffer.size()));
        if (got < 0) {
            rc = got;
            break;
        }
        if (got == 0) break;
        if (std::fwrite(buffer.data(), 1, static_cast<std::size_t>(got), out) != static_cast<std::size_t>(got)) {
            rc = UNZ_ERRNO;
            break;
        }
    }
    if (std::fclose(out) != 0 && rc == UNZ_OK) rc = UNZ_ERRNO;
    // Closing checks the CRC of an entry read to its end.
    int closeRc = unzCloseCurrentFile(zf);
    if (rc == UNZ_OK) rc = closeRc;
    if (rc != UNZ_OK) DeleteFileAt(target);
    return rc;
}

}  // namespace

std::string CleanEntryName(std::string_view name) {
    // A drive prefix such as "C:".
    if (name.size() >= 2 && name[1] == ':' &&
        ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'))) {
        name.remove_prefix(2);
    }
    bool folder = !name.empty() && IsSeparator(name.back());
    std::vector<std::string_view> steps;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= name.size(); ++i) {
        if (i == name.size() || IsSeparator(name[i])) {
            std::string_view step = name.substr(start, i - start);
            start = i + 1;
            if (step.empty() || step == ".") continue;
            if (step == "..") {
                // Everything up to and including the last parent step goes.
                steps.clear();
                continue;
            }
            steps.push_back(step);
        }
    }
    std::string out;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        if (i) out += '/';
        out += steps[i];
    }
    if (folder && !out.empty()) out += '/';
    return out;
}

std::optional<std::string> PathInside(const std::string& root, std::string_view relative) {
    if (root.empty()) return std::nullopt;
    std::string rel(relative);
    for (char& c : rel) {
        if (c == '\\') c = '/';
    }
    if (!rel.empty() && rel.front() == '/') return std::nullopt;
    std::filesystem::path base = std::filesystem::path(root).lexically_normal();
    std::filesystem::path joined = (base / rel).lexically_normal();
    // Inside means: every step of the root, then at least nothing more.
    auto b = base.begin();
    auto j = joined.begin();
    for (; b != base.end(); ++b, ++j) {
        if (b->empty()) continue;  // the trailing empty step of "dir/"
        if (j == joined.end() || *b != *j) return std::nullopt;
    }
    for (; j != joined.end(); ++j) {
        if (*j == "..") return std::nullopt;
    }
    return root + "/" + rel;
}

int UnpackEpub(const std::string& epubPath, std::string& unpackFolder) {
    std::string guid = MakeBracedGuid();
    unpackFolder = guid.empty() ? std::string() : (TempFolder() / guid).string();
    if (unpackFolder.empty()) return UNZ_INTERNALERROR;
    if (IsFolder(epubPath)) return UNZ_BADZIPFILE;

    std::unique_ptr<void, UnzCloser> zf(unzOpen64(epubPath.c_str()));
    if (!zf) return UNZ_BADZIPFILE;
    if (!CreateFolders(unpackFolder)) return UNZ_ERRNO;

    std::vector<char> buffer(256 * 1024);
    std::vector<char> nameBuffer(65536 + 1);
    std::string lastFolder = unpackFolder;  // folders made so far, to skip asking again
    int rc = unzGoToFirstFile(zf.get());
    while (rc == UNZ_OK) {
        unz_file_info64 info{};
        rc = unzGetCurrentFileInfo64(zf.get(), &info, nameBuffer.data(), static_cast<uLong>(nameBuffer.size() - 1),
                                     nullptr, 0, nullptr, 0);
        if (rc != UNZ_OK) return rc;
        std::size_t length = std::min<std::size_t>(info.size_filename, nameBuffer.size() - 1);
        std::string raw(nameBuffer.data(), strnlen(nameBuffer.data(), length));
        std::string clean = CleanEntryName(raw);
        bool folderEntry = !raw.empty() && IsSeparator(raw.back());
        if (!folderEntry && !clean.empty()) {
            std::string target = unpackFolder + "/" + clean;
            std::size_t slash = target.rfind('/');
            std::string parent = target.substr(0, slash);
            if (parent != lastFolder) {
                if (!CreateFolders(parent)) return UNZ_ERRNO;
                lastFolder = parent;
            }
            rc = ExtractCurrent(zf.get(), target, buffer);
            if (rc != UNZ_OK) return rc;
        }
        rc = unzGoToNextFile(zf.get());
    }
    return rc == UNZ_END_OF_LIST_OF_FILE ? UNZ_OK : rc;
}

int CheckMimetype(const std::string& unpackFolder) {
    static constexpr std::string_view kMimetype = "application/epub+zip";
    std::string path = unpackFolder + "/mimetype";
    if (IsFolder(path)) return -1;
    std::ifstream in(path, std::ios::binary);
    if (!in) return -1;
    // Only the beginning matters, however long the file is.
    char head[kMimetype.size()];
    in.read(head, static_cast<std::streamsize>(sizeof head));
    if (in.bad()) return -1;
    std::string_view got(head, static_cast<std::size_t>(in.gcount()));
    return got == kMimetype ? 0 : -2;
}

int ReadRootfilePath(const std::string& unpackFolder, std::string& rootfilePath) {
    TiXmlDocument doc;
    if (!LoadXmlFile(doc, unpackFolder + "/META-INF/container.xml")) return -1;
    const TiXmlElement* rootfile = TiXmlHandle(&doc)
                                       .FirstChildElement("container")
                                       .FirstChildElement("rootfiles")
                                       .FirstChildElement("rootfile")
                                       .ToElement();
    const char* fullPath = rootfile ? rootfile->Attribute("full-path") : nullptr;
    if (!fullPath) return -1;
    // The package document is rewritten later, so it must lie inside the unpack folder.
    std::string path = fullPath;
    if (path.empty() || !PathInside(unpackFolder, path)) return -1;
    rootfilePath = path;
    return 0;
}

}  // namespace vell
