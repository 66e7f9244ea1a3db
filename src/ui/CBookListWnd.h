#pragma once
// The book list pane of the details window: EPUB books added with the file dialog or by
// dropping them, read by the book information task behind the progress window, one row per
// book with its cover, title, author and size. From a row the publisher deletes the book, chooses
// its free chapters or replaces its cover. Rows are identified by their position: the n-th row,
// record, layout, unpack folder, package path, added file and free chapter count belong together.
#include <memory>
#include <string>
#include <vector>

#include "app/WindowImplBase.h"
#include "book/BookInfo.h"
#include "book/BookLayout.h"

namespace vell {

class CContainerUI;
class CListContainerElementUI;
class CProgressWnd;
class ThreadGetBookInfo;
class UiThreadPrompt;

class CBookListWnd : public WindowImplBase {
public:
    static constexpr const char* kClassName = "CBookListWnd";

    // `details` is the window the chapter selection covers and progress windows centre on.
    explicit CBookListWnd(HWND details = nullptr);
    ~CBookListWnd() override;

    void Notify(TNotifyUI& msg) override;
    void SetDetailsWindow(HWND details) { m_hDetails = details; }

    // Starts reading the EPUB files among `paths`; false when a path is not an EPUB (the format
    // error is shown and nothing is added). Files added before are skipped.
    bool AddBooks(const std::vector<std::string>& paths);

    std::size_t BookCount() const { return m_records.size(); }
    const std::vector<BookInfo>& Records() const { return m_records; }
    // What each book is made of, parallel to Records().
    const std::vector<BookLayout>& Layouts() const { return m_layouts; }
    const std::vector<std::string>& UnpackFolders() const { return m_unpackFolders; }
    const std::vector<std::string>& RootfilePaths() const { return m_rootfiles; }
    const std::vector<std::string>& AddedFiles() const { return m_addedFiles; }
    // The free chapter count of every row, in row order.
    std::vector<int> FreeChapterCounts() const;

    // Where the display copy of a cover goes: the temporary folder, a name made from the title
    // that cannot leave it, a short unique part, and the cover's extension.
    static std::string CoverCopyName(const std::string& title, const std::string& coverPath);
    // One book's row as the list shows it, not yet in a list: the record's title, author and size,
    // `coverImage` on the cover button, and the record's cover path kept by the button that
    // replaces it. The row's tag (its free chapter count) is the caller's to set.
    static CListContainerElementUI* BuildBookRow(const BookInfo& record, const std::string& coverImage);
    // Alternating backgrounds for the rows, the last item (the add button's) included.
    static void StripeRows(CContainerUI* list);

protected:
    std::string GetWindowClassName() const override;
    std::string GetSkinFile() override;
    LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;
    // A pane is not closed by Escape: it lives as long as the details window.
    LRESULT HandleDefaultKey(WPARAM) override { return 0; }
    void OnFinalMessage(HWND hWnd) override;

private:
    // The body of HandleMessage, which counts how deep this window's handlers are nested.
    LRESULT Handle(UINT uMsg, WPARAM wParam, LPARAM lParam);
    // Stops the book reader and waits for it, answers its boxes as closed and removes what it
    // unpacked: nothing of it may outlive this window.
    void EndReading();
    // What OnFinalMessage does once no handler of this window is running any more.
    void Finish(HWND hWnd);
    CContainerUI* List() const;
    void Stripe();
    bool AddFromDialog();
    void OnBooksRead(ThreadGetBookInfo* task);
    bool AddBookRow(const BookInfo& record);
    int RowIndexOf(CControlUI* control) const;
    bool DeleteBook(CControlUI* button);
    bool OpenChapters(CControlUI* button);
    bool ReplaceCover(CControlUI* button);

    HWND m_hDetails;
    std::vector<BookInfo> m_records;
    std::vector<BookLayout> m_layouts;
    std::vector<std::string> m_unpackFolders;
    std::vector<std::string> m_rootfiles;
    std::vector<std::string> m_addedFiles;
    std::vector<std::string> m_pending;
    CProgressWnd* m_pProgress = nullptr;
    ThreadGetBookInfo* m_pTask = nullptr;  // the reader running now, until its completion message
    std::shared_ptr<UiThreadPrompt> m_prompt;
    // The window can go inside one of its own handlers (in the loop of a progress window or a
    // box it opened); the object then stays until the outermost handler has returned.
    int m_nDepth = 0;
    bool m_bGone = false;
    HWND m_hFinal = nullptr;
};

}  // namespace vell
