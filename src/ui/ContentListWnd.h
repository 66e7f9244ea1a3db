#pragma once
// The chapter selection window of one book: a check box per chapter; a click selects that
// chapter and every one before it, and confirming stores how many stay free. Every choice is
// checked against the book's layout at once: a chapter that the lock cannot keep apart from the
// chosen ones says beside its name that it will be free too.
#include <string>
#include <vector>

#include "app/WindowImplBase.h"
#include "book/BookInfo.h"
#include "book/BookLayout.h"

namespace vell {

class CListContainerElementUI;

class ContentListWnd : public WindowImplBase {
public:
    static constexpr const char* kClassName = "VellContentListWnd";

    // What a chapter row says when the chapter will be readable although not chosen.
    static constexpr const char* kSharedPageNotice = "（同页，将免费）";

    // `books`, `layouts` (parallel to `books`), `freeCount` and `callerButton` are borrowed and
    // must outlive the window.
    ContentListWnd(const std::vector<BookInfo>& books, const std::vector<BookLayout>& layouts, unsigned bookIndex,
                   int* freeCount, CControlUI* callerButton);

    void Notify(TNotifyUI& msg) override;
    bool AddChapterRow(const std::string& bookTitle, const std::string& chapterTitle, const std::string& extra);

    // The window's parts as it builds them, for pictures of the skin: the book's title in the
    // "bookName" label, one chapter's row (not yet in a list; `extra` is said beside the name),
    // and the look of the book list's chapter button once a count is confirmed.
    static void ShowBookTitle(CControlUI* label, const std::string& bookTitle);
    static CListContainerElementUI* BuildChapterRow(const std::string& chapterTitle, const std::string& extra);
    static void MarkChaptersSet(CControlUI* button);
    int SelectedCount() const { return m_nSelected; }

protected:
    std::string GetWindowClassName() const override;
    std::string GetSkinFile() override;
    void InitWindow() override;
    void OnFinalMessage(HWND hWnd) override;

private:
    void ShowSelection(int count);

    const std::vector<BookInfo>& m_books;
    const std::vector<BookLayout>& m_layouts;
    unsigned m_nBookIndex;
    int* m_pFreeCount;
    CControlUI* m_pCallerButton;
    int m_nSelected;
};

}  // namespace vell
