#include "CThreadLockBookList.h"

#include <fcntl.h>
#include <stdio.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <exception>
#include <set>
#include <thread>

#include "AppFolderRecovery.h"
#include "AppManifest.h"
#include "RepackFolder.h"
#include "app/BookCount.h"
#include "app/MessageNumbers.h"
#include "platform/DiskSpace.h"
#include "platform/FileSystem.h"
#include "platform/Folders.h"
#include "platform/Guid.h"
#include "platform/MessageQueue.h"
#include "platform/StopRequest.h"
#include "store/LocalDatabase.h"

namespace vell {

namespace {

// The part of a path's file name after its last "."; empty when there is none.
std::string ExtensionOf(const std::string& path) {
    std::string name = fs::path(path).filename().string();
    auto dot = name.find_last_of('.');
    return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

std::string Entry(const BookInfo& book, std::size_t position) {
    return position < book.size() ? book[position] : std::string();
}

template <class T>
T At(const std::vector<T>& list, std::size_t n) {
    return n < list.size() ? list[n] : T{};
}

// Beyond this many threads the disk, not the processor, sets the pace.
constexpr unsigned kMaxWorkers = 8;

unsigned WorkerCount(unsigned asked, std::size_t books) {
    unsigned n = asked;
    if (n == 0) n = std::min(std::max(1u, std::thread::hardware_concurrency()), kMaxWorkers);
    return static_cast<unsigned>(std::max<std::size_t>(1, std::min<std::size_t>(n, books)));
}

const char kStopped[] = "locking was stopped before it was complete";

// Bytes of the files below a folder; what cannot be read counts as nothing.
std::uint64_t BytesBelow(const fs::path& folder) {
    std::uint64_t total = 0;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code sizeError;
        if (it->is_regular_file(sizeError)) total += it->file_size(sizeError);
    }
    return total;
}

}  // namespace

CThreadLockBookList::CThreadLockBookList(HWND notify, LockRequest request, void* progressWindow)
    : notify_(notify), request_(std::move(request)), progressWindow_(progressWindow) {
    DeriveDatabaseKey(storeKey_);
}

CThreadLockBookList::~CThreadLockBookList() {
    Join();
    storeKey_.fill(0);
}

void CThreadLockBookList::Run() {
    if (request_.bookCount)
        request_.bookCount->Begin(static_cast<int>(std::min<std::size_t>(request_.books.size(), INT_MAX)));
    try {
        result_.status = Lock();
    } catch (const std::exception& e) {
        result_.status = Fail(LockFailure::Unexpected, std::string("locking stopped: ") + e.what());
    }
    if (result_.status != 0) {
        // A moved folder is renamed away first, so that a removal cut short is not met as an
        // app without a row at the next start and recorded again.
        if (moved_) AppFolderRecovery::DiscardAppFolder(building_);
        else if (!building_.empty()) RemoveTree(building_);
        result_.books.clear();
        if (result_.error.empty()) result_.error = "locking failed";
        if (result_.failure == LockFailure::None) result_.failure = LockFailure::Unexpected;
    } else {
        result_.failure = LockFailure::None;
        result_.failedBook = -1;
    }
    // Whatever happened, no unpacked copy of a book stays behind, unless its owner keeps them.
    if (!request_.keepUnpackFolders) RemoveUnpackFolders();
    key_.fill(0);
    iv_.fill(0);
    storeKey_.fill(0);
    PostMessage(notify_, WM_LOCK_DONE, reinterpret_cast<WPARAM>(this), reinterpret_cast<LPARAM>(progressWindow_));
}

void CThreadLockBookList::RemoveUnpackFolders() {
    for (const auto& folder : request_.unpackFolders)
        if (!folder.empty()) RemoveTree(folder);
}

int CThreadLockBookList::Fail(LockFailure kind, std::string error, int book) {
    result_.failure = kind;
    result_.error = std::move(error);
    result_.failedBook = book;
    return -1;
}

bool CThreadLockBookList::RoomFor(const fs::path& books) {
    auto space = DiskSpace::Ask(request_.diskSpace, books);
    if (!space) return true;  // a disk that cannot be asked is tried
    // Each book packed is about as large as its unpacked folder; a lock that keeps the folders
    // holds a protected copy of each beside it until the book is packed.
    std::uint64_t need = request_.picturePath.empty() ? 0 : FileSize(request_.picturePath).value_or(0);
    for (const auto& folder : request_.unpackFolders)
        if (!folder.empty()) need += BytesBelow(folder) * (request_.keepUnpackFolders ? 2 : 1);
    if (need <= space->Writable()) return true;
    auto mb = [](std::uint64_t bytes) { return std::to_string((bytes + (1u << 20) - 1) >> 20); };
    Fail(LockFailure::DiskFull, "not enough disk space: the app needs about " + mb(need) + " MB, " +
                                    mb(space->Writable()) + " MB can be written");
    return false;
}

bool CThreadLockBookList::Cancelled() const { return StopRequested() || (request_.cancel && request_.cancel()); }

int CThreadLockBookList::Lock() {
    if (GenerateContentKey(key_) != 0) return Fail(LockFailure::ContentKey, "the content key could not be made");
    GenerateIv(iv_);
    // The identifier names the app folder, so the user id must not be able to leave it.
    if (request_.userId.find_first_of(std::string("/\0", 2)) != std::string::npos)
        return Fail(LockFailure::UserId, "the user id \"" + request_.userId + "\" cannot name an app folder");
    result_.contentId = MakeContentId(request_.userId);

    fs::path books = DataFolder("books");
    if (books.empty() || !IsFolder(books))
        return Fail(LockFailure::BooksFolder, "the books folder could not be created");
    if (!RoomFor(books)) return -1;
    fs::path appFolder = books / result_.contentId;
    // Built under a hidden name and moved into place whole: a crash never leaves a half-made
    // folder under the app's name.
    fs::path stage = books / AppFolderRecovery::TemporaryName("lock", result_.contentId);
    if (Exists(appFolder) || Exists(stage) || !CreateFolders(stage))
        return Fail(LockFailure::AppFolder, "the app folder " + appFolder.string() + " could not be created");
    building_ = stage;
    result_.appFolder = appFolder;

    if (LockBooks(stage) != 0) return -1;
    AppContent app;
    std::vector<std::string> synced;
    for (std::size_t n = 0; n < request_.books.size(); ++n) {
        const BookInfo& info = request_.books[n];
        const LockedBook& locked = result_.books[n];
        AddBookEntry(app, std::to_string(n), Entry(info, kBookTitle), locked.picture, Entry(info, kBookDescription),
                     Entry(info, kBookSize), Entry(info, kBookAuthor), locked.file);
        synced.push_back(locked.file);
    }

    // The app picture; a failed copy is not fatal, as with the covers.
    std::string pictureName;
    if (request_.picturePath.empty()) {
        pictureName = "DefaultImg.png";
        CopyFileOverwrite(ResourceFolder() / "Resource" / "bk.png", stage / pictureName);
    } else {
        pictureName = fs::path(request_.picturePath).filename().string();
        CopyFileOverwrite(request_.picturePath, stage / pictureName);
    }
    result_.pictureName = pictureName;
    const std::string contentKey = FormatContentKey(key_);

    SetAppFields(app, request_.name, request_.price, request_.presentationNum, pictureName, result_.contentId,
                 contentKey, iv_);
    if (WriteAppManifest(app, stage / "ebooks.xml") != 0)
        return Fail(LockFailure::Manifest, "the manifest ebooks.xml could not be written");
    Step(LockStep::Staged);
    if (!SyncStagedFiles(stage, synced))
        return Fail(LockFailure::AppFolder,
                    "the app folder " + appFolder.string() + " could not be written to the disk");
    Step(LockStep::Synced);

    // The last point where a stop still leaves nothing behind; once moved, the app is complete
    // and a crash from here on loses nothing, as the next start records it.
    if (Cancelled()) return Fail(LockFailure::Stopped, kStopped);
    if (!MoveIntoPlace(stage, appFolder))
        return Fail(LockFailure::AppFolder, "the app folder " + appFolder.string() + " could not be created");
    Step(LockStep::MovedIntoPlace);

    sqlite3* db = nullptr;
    int opened = OpenLocalDatabase(&db, storeKey_);
    CreateAppTable(db);
    AppRow row{result_.contentId,
               request_.name,
               request_.price,
               request_.presentationNum,
               (appFolder / pictureName).string(),
               appFolder.string() + "/",
               contentKey,
               request_.userId};
    int added = opened == 0 ? AddApp(db, row) : -1;
    CloseLocalDatabase(db);
    if (added != 0)
        return opened == 0 ? Fail(LockFailure::DatabaseRecord, "the app could not be recorded in the local database")
                           : Fail(LockFailure::DatabaseOpen, "the local database could not be opened");
    Step(LockStep::Recorded);
    return 0;
}

bool CThreadLockBookList::SyncStagedFiles(const fs::path& stage, const std::vector<std::string>& synced) {
    const std::set<std::string> done(synced.begin(), synced.end());
    for (const std::string& name : ListFolder(stage)) {
        if (done.count(name)) continue;
        if (!SyncFile(stage / name)) return false;
    }
    return SyncFolder(stage);
}

bool CThreadLockBookList::MoveIntoPlace(const fs::path& stage, const fs::path& appFolder) {
    // Never over another folder: a ContentId is new, so one of that name is not ours to replace.
    int rc = ::renameat2(AT_FDCWD, stage.c_str(), AT_FDCWD, appFolder.c_str(), RENAME_NOREPLACE);
    if (rc != 0 && (errno == EINVAL || errno == ENOSYS) && !Exists(appFolder))
        rc = std::rename(stage.c_str(), appFolder.c_str());
    if (rc != 0) return false;
    building_ = appFolder;
    moved_ = true;
    const fs::path books = appFolder.parent_path();
    // The rename, and the books folder itself on a first lock, reach the disk before the row.
    return SyncFolder(books) && SyncFolder(books.parent_path());
}

void CThreadLockBookList::Step(LockStep step) const {
    if (request_.onStep) request_.onStep(step);
}

int CThreadLockBookList::LockBooks(const fs::path& appFolder) {
    const std::size_t count = request_.books.size();
    // Books locked in place must not share a folder, or two threads would protect it twice.
    std::set<std::string> seen;
    for (std::size_t n = 0; n < count && !request_.keepUnpackFolders; ++n) {
        const std::string folder = At(request_.unpackFolders, n);
        if (folder.empty()) continue;
        std::error_code ec;
        fs::path same = fs::weakly_canonical(folder, ec);
        if (!seen.insert(ec ? folder : same.string()).second)
            return Fail(LockFailure::SharedUnpackFolder,
                        "book " + std::to_string(n + 1) + ": its unpacked copy is that of an earlier book",
                        static_cast<int>(n));
    }
    // The names are drawn here, in book order, so that threads share nothing but the counters.
    std::vector<std::string> guids(count);
    for (auto& guid : guids) guid = MakeBracedGuid();

    std::vector<LockedBook> locked(count);
    std::vector<std::string> errors(count);
    std::vector<LockFailure> kinds(count, LockFailure::Unexpected);
    std::atomic<std::size_t> next{0};
    // The lowest book that failed; books after it stop, books before it go on, so that the
    // failure reported is the one a lock of one book after the other would meet first.
    std::atomic<std::size_t> firstFailed{count};
    auto work = [&] {
        for (;;) {
            std::size_t n = next.fetch_add(1);
            if (n >= count || n > firstFailed.load()) return;
            int status = -1;
            try {
                StopCheck stop = [this, &firstFailed, n] { return firstFailed.load() < n || Cancelled(); };
                status = LockBook(n, appFolder, guids[n], locked[n], errors[n], kinds[n], stop);
            } catch (const std::exception& e) {
                errors[n] = "book " + std::to_string(n + 1) + ": locking stopped: " + e.what();
                kinds[n] = LockFailure::Unexpected;
            }
            if (request_.bookCount) request_.bookCount->BookDone();
            if (status == 0) continue;
            std::size_t lowest = firstFailed.load();
            while (n < lowest && !firstFailed.compare_exchange_weak(lowest, n)) {}
        }
    };
    std::vector<std::thread> threads;
    for (unsigned i = 1; i < WorkerCount(request_.workers, count); ++i) {
        try {
            threads.emplace_back(work);
        } catch (const std::system_error&) {
            break;  // fewer threads then; this one works too
        }
    }
    work();
    for (auto& thread : threads) thread.join();

    if (Cancelled()) return Fail(LockFailure::Stopped, kStopped);
    const std::size_t failed = firstFailed.load();
    if (failed < count) {
        if (kinds[failed] == LockFailure::Protect) {
            std::fputs("encrypt failed.\n", stderr);
            std::fflush(stderr);
        }
        return Fail(kinds[failed], errors[failed], static_cast<int>(failed));
    }
    result_.books = std::move(locked);
    return 0;
}

int CThreadLockBookList::LockBook(std::size_t n, const fs::path& appFolder, const std::string& guid, LockedBook& locked,
                                  std::string& error, LockFailure& kind, const StopCheck& stop) const {
    const BookInfo& info = request_.books[n];
    const std::string unpackFolder = At(request_.unpackFolders, n);
    const std::string rootfile = At(request_.rootfilePaths, n);
    const int freeChapters = At(request_.freeChapters, n);
    std::string label = "book " + std::to_string(n + 1);
    if (!Entry(info, kBookTitle).empty()) label += " \"" + Entry(info, kBookTitle) + "\"";
    kind = LockFailure::Stopped;
    if (ShouldStop(stop)) {
        error = label + ": stopped before it began";
        return -1;
    }

    kind = LockFailure::Unexpected;
    if (guid.empty()) {
        error = label + ": no name could be made for it";
        return -1;
    }
    locked.title = Entry(info, kBookTitle);
    locked.freeChapters = freeChapters;
    // The name is the GUID, a dot and the cover's extension, the dot even when there is no
    // extension; the extension is taken from the file name alone, never from a folder's.
    const std::string cover = Entry(info, kBookCover);
    locked.picture = guid + "." + ExtensionOf(cover);
    if (!cover.empty()) CopyFileOverwrite(cover, appFolder / locked.picture);
    locked.file = guid + ".epub";

    if (unpackFolder.empty() || !IsFolder(unpackFolder)) {
        kind = LockFailure::BookUnreadable;
        error = label + ": its unpacked copy is missing";
        return -1;
    }
    // The book is protected in place: in a copy when the owner keeps its folders.
    std::string workFolder = unpackFolder;
    std::string workRootfile = rootfile;
    if (request_.keepUnpackFolders) {
        fs::path copy = DataFolder("tmp") / ("lock-" + guid);
        std::error_code ec;
        fs::copy(unpackFolder, copy, fs::copy_options::recursive, ec);
        if (ec) {
            RemoveTree(copy);
            kind = ec == std::errc::no_space_on_device ? LockFailure::DiskFull : LockFailure::BookUnreadable;
            error = label + ": its unpacked copy could not be copied: " + ec.message();
            return -1;
        }
        workFolder = copy.string();
        // A package path is taken relative to the unpack folder, so it holds for the copy too.
        if (fs::path(rootfile).is_absolute())
            workRootfile = fs::path(rootfile).lexically_relative(unpackFolder).string();
    }
    std::string why;
    if (ProtectBook(workRootfile, workFolder, key_, iv_, freeChapters, result_.contentId, &why, stop) != 0) {
        if (request_.keepUnpackFolders) RemoveTree(workFolder);
        kind = ShouldStop(stop) ? LockFailure::Stopped : LockFailure::Protect;
        error = label + " could not be protected: " + why;
        return -1;
    }
    int packed = RepackFolder(appFolder / locked.file, workFolder, stop);
    // Packed or not, the protected folder has served; its disk space is freed at once.
    RemoveTree(workFolder);
    if (packed == kRepackStopped) {
        kind = LockFailure::Stopped;
        error = label + ": packing stopped";
        return -1;
    }
    if (packed != 0) {
        kind = LockFailure::Pack;
        error = label + " could not be packed (zip error " + std::to_string(packed) + ")";
        return -1;
    }
    // Synced here, on the book's own thread, while the other books are still being locked.
    if (!SyncFile(appFolder / locked.file)) {
        kind = LockFailure::Pack;
        error = label + " could not be written to the disk";
        return -1;
    }
    return 0;
}

}  // namespace vell
