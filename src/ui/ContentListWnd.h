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
