#include "PublishPackage.h"

#include <minizip/unzip.h>
#include <sys/stat.h>
#include <tinyxml.h>

#include <map>
#include <optional>
#include <mutex>
#include <tuple>
#include <vector>

#include "app/DiagnosticLog.h"
#include "book/RepackFolder.h"
#include "platform/FileSystem.h"

namespace vell {

namespace fs = std::filesystem;

namespace {

std::filesystem::path WithoutTrailingSeparator(const fs::path& folder) {
    fs::path p = folder;
    if (!p.has_filename()) p = p.parent_path();
    return p;
}

// A file SaveFile was writing: NAME.part-<hex>.
bool IsSaveTemporary(const std::string& name) {
    auto at = name.rfind(".part-");
    if (at == std::string::npos || at + 6 == name.size()) return false;
    return name.find_first_not_of("0123456789abcdefABCDEF", at + 6) == std::string::npos;
}

// Files of ours that packing could find in the app folder: they are not the app's content.
bool IsOurs(const std::string& name, const std::string& contentId) {
    return name == contentId + ".zip" || name == contentId + ".zip.part" || name == "uploadRequest.xml" ||
           IsSaveTemporary(name) || name.find(".deflate-") != std::string::npos;
}

// Beside the folder: the build archive, its partial file and the partial file's spill.
bool IsOursBeside(const std::string& name, const std::string& contentId) {
    const std::string build = contentId + ".zip";
    return name == build || name == build + ".part" || name.rfind(build + ".part.deflate-", 0) == 0;
}

bool IsPlainFileOrLink(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode));
}

// Removes our files from `folder`; false when one of them stays.
bool RemoveOurs(const fs::path& folder, const std::string& contentId, bool beside) {
    bool clear = true;
    for (const std::string& name : ListFolder(folder)) {
        if (!(beside ? IsOursBeside(name, contentId) : IsOurs(name, contentId))) continue;
        fs::path path = folder / name;
        if (!IsPlainFileOrLink(path) || !DeleteFileAt(path)) {
            VELL_REPORT("PublishPackage::Prepare", "cannot remove %s", path.c_str());
            clear = false;
        }
    }
    return clear;
}

// Archives this process found intact (or made), by what would change if the file did: a
// retry every second must not read a large archive every second.
using FileIdentity = std::tuple<dev_t, ino_t, off_t, long long>;

std::optional<FileIdentity> IdentityOf(const fs::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return FileIdentity{st.st_dev, st.st_ino, st.st_size,
                        static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec};
}

struct CheckedArchives {
    std::mutex mutex;
    std::map<fs::path, FileIdentity> intact;
};

CheckedArchives& Checked() {
    static CheckedArchives checked;
    return checked;
}

void RememberIntact(const fs::path& archive) {
    auto identity = IdentityOf(archive);
    if (!identity) return;
    std::lock_guard lock(Checked().mutex);
    Checked().intact[archive] = *identity;
}

bool KnownIntact(const fs::path& archive) {
    auto identity = IdentityOf(archive);
    if (!identity) return false;
    std::lock_guard lock(Checked().mutex);
    auto it = Checked().intact.find(archive);
    return it != Checked().intact.end() && it->second == *identity;
}

}  // namespace

bool PublishHistory::IsRefusal(const std::string& status) {
    return !status.empty() && status != "1" && status != "0" && status != "-1";
}

void PublishHistory::NoteRepacked() {
    repacked = true;
    repackNext = false;
    refusal.clear();
    refusals = 0;
}

void PublishHistory::Record(const std::string& status) {
    if (!IsRefusal(status)) return;
    if (!repacked) {
        // The service may have refused what it got: a new archive is the one thing to change.
        repackNext = true;
        return;
    }
    if (status == refusal) {
        ++refusals;
    } else {
        refusal = status;
        refusals = 1;
    }
}

fs::path PublishPackage::BuildArchivePath(const fs::path& appFolder, const std::string& contentId) {
    return WithoutTrailingSeparator(appFolder).parent_path() / (contentId + ".zip");
}

fs::path PublishPackage::UploadArchivePath(const fs::path& appFolder, const std::string& contentId) {
    return WithoutTrailingSeparator(appFolder) / (contentId + ".zip");
}

fs::path PublishPackage::RequestPath(const fs::path& appFolder) {
    return WithoutTrailingSeparator(appFolder) / "uploadRequest.xml";
}

bool PublishPackage::CreateUploadRequestXml(const fs::path& path, const std::string& contentId,
                                            const std::string& sizeText, const std::string& userId) {
    TiXmlDocument doc;
    doc.LinkEndChild(new TiXmlDeclaration("1.0", "utf-8", "yes"));
    auto* request = new TiXmlElement("Request");
    doc.LinkEndChild(request);
    auto* payload = new TiXmlElement("Payload");
    payload->SetAttribute("command", "upload_ebooks");
    payload->SetAttribute("ver", "0.1.0");
    request->LinkEndChild(payload);
    for (auto [name, text] : {std::pair{"ContentId", &contentId}, {"Size", &sizeText}, {"Uid", &userId}}) {
        auto* e = new TiXmlElement(name);
        e->LinkEndChild(new TiXmlText(text->c_str()));
        payload->LinkEndChild(e);
    }
    TiXmlPrinter printer;
    doc.Accept(&printer);
    if (!SaveFile(path, printer.Str())) {
        VELL_REPORT("MainFrame::CreateUploadRequestXml", "保存uploadRequest.xml失败：%d", 0);
    }
    return true;
}

bool PublishPackage::ArchiveIntact(const fs::path& archive) {
    if (!IsRegularFile(archive)) return false;
    unzFile zf = unzOpen64(archive.c_str());
    if (!zf) return false;
    std::vector<char> buffer(256 * 1024);
    bool intact = true;
    int rc = unzGoToFirstFile(zf);
    // An archive of an empty folder has no entry at all, and that is no damage.
    if (rc != UNZ_OK && rc != UNZ_END_OF_LIST_OF_FILE) intact = false;
    while (intact && rc == UNZ_OK) {
        if (unzOpenCurrentFile(zf) != UNZ_OK) {
            intact = false;
            break;
        }
        int got;
        while ((got = unzReadCurrentFile(zf, buffer.data(), static_cast<unsigned>(buffer.size()))) > 0) {
        }
        // Closing checks the CRC of what was read.
        int closed = unzCloseCurrentFile(zf);
        if (got < 0 || closed != UNZ_OK) intact = false;
        rc = unzGoToNextFile(zf);
        if (rc != UNZ_OK && rc != UNZ_END_OF_LIST_OF_FILE) intact = false;
    }
    unzClose(zf);
    return intact;
}

PreparedUpload PublishPackage::Prepare(const fs::path& appFolder, const std::string& contentId, bool repack) {
    PreparedUpload result;
    fs::path folder = WithoutTrailingSeparator(appFolder);
    fs::path upload = UploadArchivePath(folder, contentId);
    bool reuse = Exists(upload) && !repack;
    if (reuse && !KnownIntact(upload)) {
        if (ArchiveIntact(upload)) {
            RememberIntact(upload);
        } else {
            VELL_REPORT("MainFrame::PublishApp", "upload archive %s is damaged; packing it again", upload.c_str());
            result.damaged = true;
            reuse = false;
        }
    }
    if (!reuse) {
        fs::path build = BuildArchivePath(folder, contentId);
        // Only the app's own files go in: an earlier archive, its partial copies and
        // half-saved files of ours would be packed with it otherwise.
        bool clear = IsFolder(folder) && RemoveOurs(folder, contentId, false) &&
                     RemoveOurs(folder.parent_path(), contentId, true);
        result.packError = !IsFolder(folder) ? -1 : !clear ? kLeftoverStays : RepackFolder(build, folder);
        if (result.packError != 0) {
            VELL_REPORT("MainFrame::PublishApp", "发布打zip包的错误代码(int/0)：%d ", result.packError);
        } else if (SyncFile(build) && MoveEntry(build, upload)) {
            // Synced before it takes its final name: after a power cut the name holds either
            // nothing or the whole archive.
            SyncFolder(folder);
            SyncFolder(folder.parent_path());
            RememberIntact(upload);
            result.packed = true;
        } else {
            VELL_REPORT("MainFrame::PublishApp", "从book文件夹中拷贝打包后的zip(BOOL/1): %d ", 0);
        }
        DeleteFileAt(build);
    } else {
        // An archive of an earlier attempt (or an earlier version) goes out only once on disk.
        SyncFile(upload);
    }
    result.archiveReady = Exists(upload);
    result.archiveSize = FileSize(upload).value_or(0);
    CreateUploadRequestXml(RequestPath(folder), contentId, std::to_string(result.archiveSize), "");
    return result;
}

}  // namespace vell
