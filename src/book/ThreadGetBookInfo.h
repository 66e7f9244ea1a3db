#pragma once
// The book information task: unpacks each given book into its own working folder, repairs its
// cover declarations, reads its record, and posts WM_BOOKINFO_DONE once after the last book.
//
// Several books are read at once, one per thread (as many threads as cores, at most 8), yet
// everything the task reports comes out as a reading of one book after the other gives it: the
// result lists in the order of the paths, the message boxes one at a time in that order, the
// diagnostic lines of each book together and in that order, and after a stop request the books
// that a one-by-one reading would not have begun count as not read.
#include <atomic>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "BookInfo.h"
#include "BookLayout.h"
#include "EpubContainer.h"
#include "app/TaskThread.h"
#include "platform/DiskSpace.h"
#include "platform/WinTypes.h"

namespace vell {

class BookCount;
class CProgressWnd;
class MessagePrompt;

class ThreadGetBookInfo : public TaskThread {
public:
    // What happened to one given book, in the order of the paths. The unpack folder is set
    // whenever one was made, also for a book that failed, so that the owner can remove it.
    struct Outcome {
        std::string bookPath;
        bool ok = false;
        std::string error;  // why the book failed; empty when it was read
        std::string unpackFolder;
    };

    // Message boxes go through `prompt` (standard error when null); short diagnostic lines go
    // to `diagnostics` (standard error when null). Neither is owned. The free space of the
    // temporary folder is asked of `diskSpace`, and max_book_bytes is taken from the settings
    // in force now, on the creating thread: a change of the settings afterwards does not reach
    // this task. The books are read on several threads, which may ask `diskSpace` at once.
    ThreadGetBookInfo(HWND owner, CProgressWnd* progress, MessagePrompt* prompt = nullptr,
                      std::ostream* diagnostics = nullptr, DiskSpace::Probe diskSpace = DiskSpace::Query);
    // The same with a prompt that the task shares, so that it lives as long as the task may ask.
    ThreadGetBookInfo(HWND owner, CProgressWnd* progress, std::shared_ptr<MessagePrompt> prompt,
                      std::ostream* diagnostics = nullptr, DiskSpace::Probe diskSpace = DiskSpace::Query);
    ~ThreadGetBookInfo() override;

    // For an owner that goes before the task has ended; any thread may call it. Books not yet
    // begun are not read, an unpacking under way stops, and no further box is asked for: the
    // task then ends soon, as after the program's stop request, and still posts its completion
    // message (which a handle that is gone drops).
    void Cancel() { cancelled_ = true; }
    bool Cancelled() const { return cancelled_; }
    // Waits until the task's thread has ended; its results may be read then. After Cancel()
    // this is short: the book under way stops at its next piece, and no box is waited for.
    void Wait() { Join(); }

    // Replaces the book paths with a copy; call before Start().
    void SetBookPaths(const std::vector<std::string>& paths);
    // Where the task tells how far along it is: the run's number of books at its start, then
    // each book as soon as its reading is over. None by default; call before Start().
    void SetBookCount(std::shared_ptr<BookCount> count) { count_ = std::move(count); }

    // Results, read by the owner after WM_BOOKINFO_DONE. The three lists are parallel: the
    // n-th entries belong to the n-th book that was read.
    bool Success() const { return success_; }
    const std::vector<BookInfo>& Records() const { return records_; }
    const std::vector<std::string>& UnpackFolders() const { return unpackFolders_; }
    const std::vector<std::string>& RootfilePaths() const { return rootfilePaths_; }
    // Parallel to Records(): what each book is made of (chapters with their pages and starts).
    const std::vector<BookLayout>& Layouts() const { return layouts_; }
    const std::vector<Outcome>& Outcomes() const { return outcomes_; }
    CProgressWnd* ProgressWindow() const { return progress_; }
    // What each book may take, as fixed when the task was created.
    const UnpackLimits& Limits() const { return limits_; }

    // Makes the unpacked book declare a cover image and a cover page. True when the package
    // document was located and ModifyOpfFile succeeded; *coverAdded says whether the book had
    // no cover image and was given the default one.
    static bool AddCoverIfNeeded(const std::string& unpackFolder, bool* coverAdded = nullptr);
    // Adds the missing cover declarations to the package document and copies the default
    // cover files beside it. Files are written only inside `confineTo` (the package's own
    // folder when empty). False only when the document cannot be loaded or parsed.
    static bool ModifyOpfFile(const std::string& opfPath, const std::string& confineTo = std::string(),
                              bool* coverAdded = nullptr);

protected:
    void Run() override;

private:
    // One book's reading, kept apart from the others until it is the book's turn to report.
    struct Reading;
    // Reads the book unless a stop request came first; an exception fails the book alone.
    void ReadBook(Reading& book);
    void ReadOneBook(Reading& book);
    void Fail(Reading& book, const std::string& boxText, const std::string& error);
    // Shows the book's box, writes its lines and adds its results, on the task's own thread.
    void Report(Reading& book, bool stoppedBefore, std::ostream& diag);

    // The program's stop request or Cancel().
    bool Stopped() const;

    HWND owner_;
    CProgressWnd* progress_;
    std::shared_ptr<MessagePrompt> sharedPrompt_;
    MessagePrompt* prompt_;
    std::atomic<bool> cancelled_{false};
    std::ostream* diagnostics_;
    std::shared_ptr<BookCount> count_;
    // Read on the creating thread, so that the readers never touch the settings.
    UnpackLimits limits_;
    bool success_ = true;
    std::vector<std::string> bookPaths_;
    std::vector<BookInfo> records_;
    std::vector<std::string> unpackFolders_;
    std::vector<std::string> rootfilePaths_;
    std::vector<BookLayout> layouts_;
    std::vector<Outcome> outcomes_;
};

}  // namespace vell
