/*
 * Chapter picker for one book. The constructor takes the caller's book records and layouts, the
 * book's index, a pointer to the caller's free chapter count that seeds the selection, and the
 * button that opened the picker. InitWindow lists the book's chapter titles with striped rows. On
 * windowinit and on each check-box click, ShowSelection checks the first count rows and labels the
 * unchosen chapters that PlanProtection leaves readable. Clicking row k means k+1 free chapters.
 * Only confirm writes the count back and marks the caller's button; back discards the choice.
 */
#include "ContentListWnd.h"

#include <algorithm>

#include "book/ProtectionPlan.h"
#include "toolkit/CButtonUI.h"
#include "toolkit/CContainerUI.h"
#include "toolkit/CHorizontalLayoutUI.h"
#include "toolkit/CLabelUI.h"
#include "toolkit/CListContainerElementUI.h"

namespace vell {

namespace {

const char kBookName[] =
    "pos=\"78, 13, 326, 45\" textpadding=\"0,5,0,5\" float=\"true\" align=\"center\" endellipsis=\"true\" font=\"3\" "
    "textcolor=\"#FF486580\" ";
const char kRow[] = "height=\"35\" bordersize=\"0\" ";
const char kRowLayout[] = "float=\"false\" ";
const char kCheckBox[] =
    "name=\"checkBox\" float=\"true\" width=\"16\" maxheight=\"16\" normalimage=\"file='check_box_n.png'\" "
    "hotimage=\"file='check_box_y.png'\" pushedimage=\"file='check_box_y.png'\" pos=\"42, 12, 55, 25\" ";
// The extra label ends under the right edge of the confirm button, clear of the list's scroll
// bar; the name gives it room only while it says something, and is cut with an ellipsis then.
const char kChapterTitle[] = "float=\"true\" pos=\"447,10,583,26\" align=\"right\" textcolor=\"FF999999\"";
const char kChapterName[] = "float=\"true\" pos=\"70,10,578,26\" endellipsis=\"true\" textcolor=\"FF666666\" ";
const char kNameBesideNotice[] = "pos=\"70,10,439,26\" ";
const char kNameAlone[] = "pos=\"70,10,578,26\" ";
const char kSetButton[] =
    "name=\"setContentBtn\" float=\"true\" pos=\"12,47,71,67\" normalimage=\"readNormal_s.png\" "
    "hotimage=\"readHot_s.png\" pushedimage=\"readPush_s.png\" ";

}  // namespace

ContentListWnd::ContentListWnd(const std::vector<BookInfo>& books, const std::vector<BookLayout>& layouts,
                               unsigned bookIndex, int* freeCount, CControlUI* callerButton)
    : m_books(books),
      m_layouts(layouts),
      m_nBookIndex(bookIndex),
      m_pFreeCount(freeCount),
      m_pCallerButton(callerButton),
      m_nSelected(freeCount ? *freeCount : 0) {}

std::string ContentListWnd::GetWindowClassName() const { return kClassName; }
std::string ContentListWnd::GetSkinFile() { return "content_list_wnd.xml"; }

void ContentListWnd::OnFinalMessage(HWND hWnd) {
    // Self-owned: deleted right after the base handler runs.
    WindowImplBase::OnFinalMessage(hWnd);
    delete this;
}

void ContentListWnd::InitWindow() {
    // An index past the records leaves the list empty. Chapters run from kBookFirstChapter to the
    // record's end, and the title comes from kBookTitle.
    if (m_nBookIndex < m_books.size()) {
        const BookInfo& book = m_books[m_nBookIndex];
        for (std::size_t i = kBookFirstChapter; i < book.size(); ++i)
            if (!AddChapterRow(book[kBookTitle], book[i], "")) break;
    }
    CContainerUI* list = m_PaintManager.FindControlAs<CContainerUI>("ContentList");
    for (int i = 0; list && i < list->GetCount(); ++i) {
        CContainerUI* row = As<CContainerUI>(list->GetItemAt(i));
        // The stripe is painted on each row's first item, its horizontal layout: even rows get
        // F6F6F6 and odd rows white.
        if (CControlUI* layout = row ? row->GetItemAt(0) : nullptr)
            layout->SetBkColor(i % 2 == 0 ? 0xFFF6F6F6 : 0xFFFFFFFF);
    }
}

bool ContentListWnd::AddChapterRow(const std::string& bookTitle, const std::string& chapterTitle,
                                   const std::string& extra) {
    CContainerUI* list = m_PaintManager.FindControlAs<CContainerUI>("ContentList");
    if (!list) return false;
    // The book title is written with every row added, so a book with no chapters never gets its
    // title shown.
    ShowBookTitle(m_PaintManager.FindControl("bookName"), bookTitle);
    CListContainerElementUI* row = BuildChapterRow(chapterTitle, extra);
    // The list takes the row when Add succeeds; on failure it is deleted here.
    if (!list->Add(row)) {
        delete row;
        return false;
    }
    return true;
}

void ContentListWnd::ShowBookTitle(CControlUI* label, const std::string& bookTitle) {
    if (!label) return;
    label->ApplyAttributeList(kBookName);
    label->SetText(bookTitle);
}

CListContainerElementUI* ContentListWnd::BuildChapterRow(const std::string& chapterTitle, const std::string& extra) {
    // Shape the other methods rely on: row, then layout, then check box, notice label and name
    // label. ShowSelection takes the check box as the layout's item 0, and Notify climbs from the
    // check box two parents to the row.
    auto* row = new CListContainerElementUI;
    row->ApplyAttributeList(kRow);
    auto* layout = new CHorizontalLayoutUI;
    layout->SetName("hLayout");
    layout->ApplyAttributeList(kRowLayout);
    auto* check = new CButtonUI;
    check->ApplyAttributeList(kCheckBox);
    auto* title = new CLabelUI;
    title->SetName("chapterTitle");
    title->ApplyAttributeList(kChapterTitle);
    title->SetText(extra);
    auto* name = new CLabelUI;
    name->SetName("chapterName");
    name->ApplyAttributeList(kChapterName);
    name->SetText(chapterTitle);
    // With a notice the name narrows to end at 439, leaving 447 to 583 for the notice; without one
    // it keeps the full width to 578.
    if (!extra.empty()) name->ApplyAttributeList(kNameBesideNotice);
    layout->Add(check);
    layout->Add(title);
    layout->Add(name);
    row->Add(layout);
    return row;
}

// Gives the caller's button the "set" look. Notify applies it only on confirming a non-zero count,
// so confirming zero leaves the button as it was.
void ContentListWnd::MarkChaptersSet(CControlUI* button) { button->ApplyAttributeList(kSetButton); }

void ContentListWnd::ShowSelection(int count) {
    // The plan is the lock's own, so the rows promise exactly what the lock will leave readable.
    // A book without a layout (the rows and the layout out of step) shows no notice at all.
    std::vector<int> readable;
    // readableUnchosen is compared against row positions. Example: count 2 checks rows 0 and 1,
    // and a row whose position is listed gets kSharedPageNotice and the narrowed name.
    if (m_nBookIndex < m_layouts.size()) readable = PlanProtection(m_layouts[m_nBookIndex], count).readableUnchosen;
    CContainerUI* list = m_PaintManager.FindControlAs<CContainerUI>("ContentList");
    for (int i = 0; list && i < list->GetCount(); ++i) {
        CContainerUI* row = As<CContainerUI>(list->GetItemAt(i));
        CContainerUI* layout = row ? As<CContainerUI>(row->GetItemAt(0)) : nullptr;
        CControlUI* check = layout ? layout->GetItemAt(0) : nullptr;
        if (auto* button = As<CButtonUI>(check))
            button->SetNormalImage(i < count ? "check_box_y.png" : "check_box_n.png");
        // A row that is not a container gets neither the notice nor the width change.
        if (!row) continue;
        bool free = std::find(readable.begin(), readable.end(), i) != readable.end();
        if (CControlUI* notice = row->FindSubControl("chapterTitle")) notice->SetText(free ? kSharedPageNotice : "");
        if (CControlUI* name = row->FindSubControl("chapterName"))
            name->ApplyAttributeList(free ? kNameBesideNotice : kNameAlone);
    }
}

void ContentListWnd::Notify(TNotifyUI& msg) {
    if (msg.sType == "windowinit") {
        // The caller's stored count is shown, which at this point equals m_nSelected.
        ShowSelection(m_pFreeCount ? *m_pFreeCount : 0);
        return;
    }
    if (msg.sType != "click" || !msg.pSender) return;
    const std::string name = msg.pSender->GetName();
    if (name == "backBtn") {
        Close();
    } else if (name == "checkBox") {
        // The row is the check box's grandparent; its index decides how many are free.
        CControlUI* layout = msg.pSender->GetParent();
        CControlUI* row = layout ? layout->GetParent() : nullptr;
        CContainerUI* list = m_PaintManager.FindControlAs<CContainerUI>("ContentList");
        int k = list && row ? list->GetItemIndex(row) : -1;
        // A sender whose row is not in the list gives -1 and is ignored.
        if (k < 0) return;
        // Example: clicking the check box on the third row, position 2, makes 3 chapters free.
        ShowSelection(k + 1);
        m_nSelected = k + 1;
    } else if (name == "confirmBtn") {
        // Only confirm writes the choice back; a null pointer leaves the caller's count alone.
        if (m_pFreeCount) *m_pFreeCount = m_nSelected;
        if (m_nSelected != 0 && m_pCallerButton) MarkChaptersSet(m_pCallerButton);
        Close();
    }
}

}  // namespace vell
