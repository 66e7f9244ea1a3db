#include "AppFolderRecovery.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <set>
#include <system_error>

#include "AppManifest.h"
#include "app/DiagnosticLog.h"
#include "app/Startup.h"
#include "platform/FileSystem.h"
#include "platform/Folders.h"
#include "platform/Random.h"

namespace vell {

namespace {

namespace fs = std::filesystem;

constexpr const char* kPurposes[] = {"lock", "delete"};

bool EndsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

bool AllHex(const std::string& text, bool lowerOnly) {
    return std::all_of(text.begin(), text.end(), [lowerOnly](unsigned char c) {
        return std::isdigit(c) || (c >= 'a' && c <= 'f') || (!lowerOnly && c >= 'A' && c <= 'F');
    });
}

// A publisher's id, an underscore and 32 hexadecimal digits: the only names a lock gives.
bool IsContentIdName(const std::string& name) {
    auto cut = name.rfind('_');
    if (cut == std::string::npos || cut == 0 || name.size() - cut - 1 != 32) return false;
    return AllHex(name.substr(cut + 1), false);
}

// A temporary file of SaveFile: the final name, ".part-" and 12 hexadecimal digits.
bool IsSaveFileTemporary(const std::string& name) {
    auto at = name.rfind(".part-");
    return at != std::string::npos && name.size() - at == 6 + 12 && AllHex(name.substr(at + 6), true);
}

// What packing for an upload leaves when it is cut off: the archive beside the app folder,
// its copy on the way into the folder, and files that were being saved.
bool IsPartialFileInBooks(const std::string& name) {
    return EndsWith(name, ".zip") || EndsWith(name, ".zip.part") || IsSaveFileTemporary(name);
}
bool IsPartialFileInApp(const std::string& name) { return EndsWith(name, ".zip.part") || IsSaveFileTemporary(name); }

// A regular file that begins as a ZIP archive does and ends in its end record: a book cut short
// by a crash before it was synced has neither.
bool IsWholeArchive(const fs::path& file) {
    if (!IsRegularFile(file)) return false;
    auto size = FileSize(file);
    if (!size || *size < 22 + 4) return false;
    std::ifstream in(file, std::ios::binary);
    char head[4] = {};
    if (!in.read(head, 4) || std::string(head, 4) != std::string("PK\x03\x04", 4)) return false;
    const std::uint64_t tailBytes = std::min<std::uint64_t>(*size, 22 + 0xFFFF);
    std::string tail(tailBytes, '\0');
    in.seekg(static_cast<std::streamoff>(*size - tailBytes));
    if (!in.read(tail.data(), static_cast<std::streamsize>(tailBytes))) return false;
    for (auto at = tail.rfind(std::string("PK\x05\x06", 4)); at != std::string::npos && at + 22 <= tail.size();
         at = at == 0 ? std::string::npos : tail.rfind(std::string("PK\x05\x06", 4), at - 1)) {
        std::size_t comment = std::uint8_t(tail[at + 20]) | std::size_t(std::uint8_t(tail[at + 21])) << 8;
        if (at + 22 + comment == tail.size()) return true;
    }
    return false;
}

// A file name from a manifest that stays inside the app folder.
bool IsPlainName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

bool IsRealFolder(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsRealFile(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The folder of a row's path (recorded with its trailing separator).
fs::path RowFolder(const std::string& path) {
    fs::path folder = path;
    return folder.has_filename() ? folder : folder.parent_path();
}

}  // namespace

AppFolderRecovery::AppFolderRecovery(fs::path booksFolder) : books_(std::move(booksFolder)) {}

std::string AppFolderRecovery::TemporaryName(const std::string& purpose, const std::string& name) {
    return "." + purpose + "-" + name + "-" + RandomHex(6);
}

bool AppFolderRecovery::IsTemporaryName(const std::string& name) {
    for (const char* purpose : kPurposes) {
        const std::string head = std::string(".") + purpose + "-";
        if (name.size() > head.size() && name.compare(0, head.size(), head) == 0) return true;
    }
    return false;
}

bool AppFolderRecovery::ReadAppFolder(const fs::path& folder, AppRow& row, std::string* why) {
    auto fail = [why](std::string reason) {
        if (why) *why = std::move(reason);
        return false;
    };
    const std::string contentId = folder.filename().string();
    if (!IsContentIdName(contentId)) return fail("its name is not a content identifier");
    if (!IsRealFolder(folder)) return fail("it is not a folder");
    AppContent app;
    std::string error;
    if (ReadAppManifest(folder / "ebooks.xml", contentId, app, &error) != 0) return fail(error);
    if (app.ContentKey.size() != 32 || !AllHex(app.ContentKey, true)) return fail("its manifest holds no content key");
    if (!app.Picture.empty() && !IsPlainName(app.Picture)) return fail("its manifest names a picture outside it");
    for (const EbookEntry& book : app.books) {
        if (!IsPlainName(book.path)) return fail("its manifest names a book outside it");
        if (!IsWholeArchive(folder / book.path)) return fail("the book " + book.path + " is missing or incomplete");
    }
    // As a lock records it: the folder with its trailing separator, the picture inside it.
    row.contentId = contentId;
    row.name = app.Name;
    row.price = app.Price;
    row.presentationNum = app.PresentationNum;
    row.picture = (folder / app.Picture).string();
    row.path = folder.string() + "/";
    row.contentKey = app.ContentKey;
    row.userId = contentId.substr(0, contentId.rfind('_'));
    return true;
}

void AppFolderRecovery::RemoveLeftovers(RecoveryReport& report) {
    for (const std::string& name : ListFolder(books_)) {
        fs::path path = books_ / name;
        bool ours = (IsTemporaryName(name) && IsRealFolder(path)) || (IsPartialFileInBooks(name) && IsRealFile(path));
        if (ours && RemoveTree(path)) report.leftovers.push_back(path.string());
    }
}

void AppFolderRecovery::RemovePartialFiles(const fs::path& folder, RecoveryReport& report) {
    for (const std::string& name : ListFolder(folder)) {
        fs::path path = folder / name;
        if (IsPartialFileInApp(name) && IsRealFile(path) && DeleteFileAt(path)) report.leftovers.push_back(path.string());
    }
}

RecoveryReport AppFolderRecovery::Run(sqlite3* db) {
    RecoveryReport report;
    if (!IsRealFolder(books_)) return report;
    RemoveLeftovers(report);
    std::vector<DatabaseRow> rows;
    if (db) CreateAppTable(db);
    report.storeRead = db && ListAllApps(db, rows) == 0;
    // Without the rows nothing can be told apart from an orphan, so nothing more is touched.
    if (!report.storeRead) return report;

    std::set<std::string> recorded;
    for (const DatabaseRow& row : rows) {
        if (row.size() < kAppColumnCount) continue;
        recorded.insert(row[kAppContentId]);
        fs::path folder = RowFolder(row[kAppPath]);
        if (folder.parent_path() != books_) continue;
        recorded.insert(folder.filename().string());
        // A row whose folder is gone altogether (a removal that ended before the row went)
        // stands for nothing that could be published; one whose folder is there stays as it is.
        struct stat st {};
        if (::lstat(folder.c_str(), &st) != 0 && errno == ENOENT) {
            try {
                if (DeleteApp(db, std::stoll(row[kAppRowId])) == 0) report.forgotten.push_back(row[kAppContentId]);
            } catch (const std::exception&) {
            }
        }
    }
    for (const std::string& name : ListFolder(books_)) {
        fs::path folder = books_ / name;
        if (name.empty() || name[0] == '.' || !IsRealFolder(folder)) continue;
        if (!recorded.count(name)) {
            AppRow row;
            std::string why;
            if (ReadAppFolder(folder, row, &why)) {
                if (AddApp(db, row) != 0) continue;  // tried again at the next start
                report.adopted.push_back(name);
                VELL_REPORT("AppFolderRecovery::Run", "recorded again from its folder: %s", name.c_str());
            } else {
                // Renamed first, so that a removal cut short is not met as an app again.
                if (DiscardAppFolder(folder)) report.removed.push_back(name);
                VELL_REPORT("AppFolderRecovery::Run", "removed an incomplete app folder: %s", name.c_str());
                continue;
            }
        }
        RemovePartialFiles(folder, report);
    }
    return report;
}

RecoveryReport AppFolderRecovery::RunAtStart(bool storeUsable) {
    RecoveryReport report;
    fs::path root = DataRoot();
    if (root.empty()) return report;
    RunWhenAloneOnDataRoot([&] {
        fs::path books = root / "books";
        if (!IsRealFolder(books)) return;
        // The store is opened (and so made) only when there is something to match it with.
        bool folders = false;
        for (const std::string& name : ListFolder(books))
            if (!name.empty() && name[0] != '.' && IsRealFolder(books / name)) folders = true;
        sqlite3* db = nullptr;
        if (storeUsable && (folders || Exists(root / "data" / "temp.db")) && OpenLocalDatabase(&db) != 0) {
            CloseLocalDatabase(db);
            db = nullptr;
        }
        report = AppFolderRecovery(books).Run(db);
        CloseLocalDatabase(db);
    });
    return report;
}

bool AppFolderRecovery::DiscardAppFolder(const fs::path& folder, bool inBackground) {
    fs::path plain = RowFolder(folder.string());
    fs::path books = DataFolder("books");
    std::error_code ec;
    fs::path parent = fs::weakly_canonical(plain.parent_path(), ec);
    fs::path ours = ec ? fs::path() : fs::weakly_canonical(books, ec);
    const std::string name = plain.filename().string();
    if (ec || books.empty() || parent != ours || name.empty() || name == "." || name == "..") return false;
    if (!IsTemporaryName(name)) {
        struct stat st {};
        if (::lstat(plain.c_str(), &st) != 0) return errno == ENOENT;
        fs::path doomed = ours / TemporaryName("delete", name);
        if (std::rename(plain.c_str(), doomed.c_str()) != 0) return false;
        SyncFolder(ours);
        plain = doomed;
    }
    if (inBackground) {
        RemoveTreesInBackground({plain});
        return true;
    }
    return RemoveTree(plain);
}

}  // namespace vell
