#pragma once
// The locking task: turns the assembled app into an app folder under the data root's
// "books" folder (protected and repacked books, their cover copies, the app picture and the
// encrypted manifest) and records the app in the local store. It works on copies of its
// inputs and posts WM_LOCK_DONE (wParam the task, lParam the progress window) exactly once.
//
// A lock succeeds as a whole or not at all: when a book cannot be protected or packed, or
// the manifest or the store row cannot be written, the app folder is removed, nothing is
// recorded, and the result says which book or step failed and why.
//
// The books are locked at the same time on several threads, one book per thread, each in its
// own folder; every file comes out as a lock of one book after the other would make it, and the
// manifest lists the books in the order they were added. When books fail, the first of them in
// that order is the one reported, as if they had been locked one by one; books after it stop.
// A stop request (Ctrl-C) ends the lock as a failure between chapters or inside a file.
//
// Nothing is lost or half made at any moment, a power cut included: the app is built in a
// hidden folder beside its final place (which no list takes for an app, and the next start
// removes), every file of it is synced to the disk, the folder is renamed into place and the
// books folder synced, and only then is the row recorded. A crash before the rename leaves a
// hidden folder; one between the rename and the row leaves a complete app that the next start
// records again (AppFolderRecovery).
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "BookInfo.h"
#include "ContentProtection.h"
#include "app/TaskThread.h"
#include "platform/DiskSpace.h"
#include "platform/WinTypes.h"
#include "store/LocalDatabase.h"

namespace vell {

class BookCount;

// The moments of a lock after which a crash leaves a different state on disk.
enum class LockStep {
    Staged,          // every file written in the hidden folder, nothing synced yet
    Synced,          // the files and the hidden folder synced
    MovedIntoPlace,  // the folder renamed to its ContentId and the books folder synced
    Recorded,        // the row recorded
};

struct LockRequest {
    std::string userId;
    std::string name;  // trimmed and checked by the caller
    std::string price;
    std::string presentationNum;
    std::string picturePath;  // the 72 x 72 PNG copy; empty for the default picture
    // Parallel lists from the book information task, one entry per book in the order added.
    std::vector<BookInfo> books;
    std::vector<std::string> unpackFolders;
    std::vector<std::string> rootfilePaths;
    std::vector<int> freeChapters;  // a missing entry counts as 0
    // Protect copies of the unpack folders and leave the folders themselves as they are, so
    // that a failed lock can be tried again (the windows keep their books until they close).
    bool keepUnpackFolders = false;
    // How many books are locked at once; 0 for one per core of the machine (at most 8).
    unsigned workers = 0;
    // Asked from the locking threads between chapters and pieces of files, as the program's
    // stop request is; true ends the lock as a stopped one. Must be safe to call from any thread.
    StopCheck cancel;
    // Called on the task's thread after each step, for tests that look at what a crash at that
    // moment would leave.
    std::function<void(LockStep)> onStep;
    // Asked on the task's thread whether the books folder's disk has room for the app.
    DiskSpace::Probe diskSpace = DiskSpace::Query;
    // Told how far along the lock is: the number of books when the task starts, then each
    // book as soon as it is locked or has failed. None for a lock that nobody watches.
    std::shared_ptr<BookCount> bookCount;
};

struct LockedBook {
    std::string file;     // "{G}.epub" in the app folder
    std::string picture;  // "{G}.<ext>" in the app folder
    std::string title;
    int freeChapters = 0;
};

// What ended a lock that failed, for front ends that give the reason in their own words.
enum class LockFailure {
    None,
    Stopped,             // the program's stop request or the request's cancel
    ContentKey,          // the content key could not be made
    UserId,              // the user id cannot name an app folder
    BooksFolder,         // the folder of the app folders could not be made
    AppFolder,           // the app folder could not be made
    SharedUnpackFolder,  // two books were given one unpacked copy
    BookUnreadable,      // a book's unpacked copy is missing or cannot be read
    DiskFull,            // the disk has no room for the app
    Protect,             // a book could not be protected
    Pack,                // a book could not be packed
    Manifest,            // ebooks.xml could not be written
    DatabaseOpen,        // the local database could not be opened
    DatabaseRecord,      // the app could not be recorded in it
    Unexpected,          // anything else (an exception)
};

struct LockResult {
    int status = -1;    // 0 when the app was locked and recorded
    std::string error;  // why not, in English, naming the book or step
    LockFailure failure = LockFailure::None;
    int failedBook = -1;  // the book (from 0) the failure belongs to; -1 for a step of the app
    std::string contentId;
    std::filesystem::path appFolder;  // books/<ContentId>, where the app lies once locked
    std::string pictureName;
    std::vector<LockedBook> books;
};

class CThreadLockBookList : public TaskThread {
public:
    // The key of the local store is derived here, from the settings in force on the creating
    // thread: the task records the app with it, whatever the settings say by then.
    CThreadLockBookList(HWND notify, LockRequest request, void* progressWindow = nullptr);
    ~CThreadLockBookList() override;

    // Read once WM_LOCK_DONE has arrived.
    const LockResult& Result() const { return result_; }

protected:
    void Run() override;

private:
    int Lock();
    // Every book into the app folder; result_.books in book order, or result_.error.
    int LockBooks(const std::filesystem::path& appFolder);
    // One book, touching nothing shared but its own files: safe on several threads at once.
    // On failure `kind` says what failed.
    int LockBook(std::size_t n, const std::filesystem::path& appFolder, const std::string& guid, LockedBook& locked,
                 std::string& error, LockFailure& kind, const StopCheck& stop) const;
    // Whether the disk of the books folder has room for the app; the failure is set when not.
    bool RoomFor(const std::filesystem::path& books);
    // Sets the failure of the result; returns -1.
    int Fail(LockFailure kind, std::string error, int book = -1);
    void RemoveUnpackFolders();
    // Syncs every file of the hidden folder (the books were synced as they were packed) and
    // the folder itself; false when one could not be.
    bool SyncStagedFiles(const std::filesystem::path& stage, const std::vector<std::string>& synced);
    // Renames the hidden folder to the app folder, never over an existing one, and syncs the
    // books folder.
    bool MoveIntoPlace(const std::filesystem::path& stage, const std::filesystem::path& appFolder);
    void Step(LockStep step) const;
    // The program's stop request or the request's own cancel.
    bool Cancelled() const;

    HWND notify_;
    LockRequest request_;
    void* progressWindow_;
    LockResult result_;
    // What a failed lock removes: the hidden folder, or the app folder once it was moved.
    std::filesystem::path building_;
    bool moved_ = false;
    // The app's key and IV, cleared before the completion message goes out.
    AesKey key_{};
    AesIv iv_{};
    // The local store's key, likewise cleared.
    DatabaseKey storeKey_{};
};

}  // namespace vell
