#pragma once
// The book information task: unpacks each given book into its own working folder, repairs its
// cover declarations, reads its record, and posts WM_BOOKINFO_DONE once after the last book.
#include <iosfwd>
#include <string>
#include <vector>

#include "BookInfo.h"
#include "BookLayout.h"
#include "app/TaskThread.h"
#include "platform/WinTypes.h"

namespace vell {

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
    // to `diagnostics` (standard error when null). Neither is owned.
    ThreadGetBookInfo(HWND owner, CProgressWnd* progress, MessagePrompt* prompt = nullptr,
                      std::ostream* diagnostics = nullptr);
    ~ThreadGetBookInfo() override;

    // Replaces the book paths with a copy; call before Start().
    void SetBookPaths(const std::vector<std::string>& paths);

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

    // Makes the unpacked book declare a cover image and a cover page. True when the package
    // document was located and ModifyOpfFile succeeded.
    static bool AddCoverIfNeeded(const std::string& unpackFolder);
    // Adds the missing cover declarations to the package document and copies the default
    // cover files beside it. Files are written only inside `confineTo` (the package's own
    // folder when empty). False only when the document cannot be loaded or parsed.
    static bool ModifyOpfFile(const std::string& opfPath, const std::string& confineTo = std::string());

protected:
    void Run() override;

private:
    void ReadOneBook(Outcome& outcome, std::ostream& diag);
    void Fail(Outcome& outcome, const std::string& boxText, const std::string& error);

    HWND owner_;
    CProgressWnd* progress_;
    MessagePrompt* prompt_;
    std::ostream* diagnostics_;
    bool success_ = true;
    std::vector<std::string> bookPaths_;
    std::vector<BookInfo> records_;
    std::vector<std::string> unpackFolders_;
    std::vector<std::string> rootfilePaths_;
    std::vector<BookLayout> layouts_;
    std::vector<Outcome> outcomes_;
};

}  // namespace vell
