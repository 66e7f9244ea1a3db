/*
 * Keeps the list of ePub books chosen for an app, one row per book, each inserted before the
 * list's last item, which is never a book. Books come from a file dialog or dropped files;
 * ThreadGetBookInfo reads them behind a progress window and posts WM_BOOKINFO_DONE, after which
 * OnBooksRead appends to five parallel vectors (records, layouts, unpack folders, rootfiles, added
 * files) kept in step with the rows. Each row's tag owns a heap int, the free chapter count handed
 * to ContentListWnd. Message boxes and dialogs run modal loops in which the window can be
 * destroyed, so m_bGone is checked after each, and HandleMessage defers the final cleanup until
 * the outermost message returns.
 */
#include "CBookListWnd.h"

#include <strings.h>
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "ContentListWnd.h"
#include "app/CMsgBox.h"
#include "app/CProgressWnd.h"
#include "app/DiagnosticLog.h"
#include "app/FileDialog.h"
#include "app/MessageNumbers.h"
#include "app/UiThreadPrompt.h"
#include "book/CoverReplacement.h"
#include "book/ThreadGetBookInfo.h"
#include "platform/FileSystem.h"
#include "platform/Folders.h"
#include "platform/Guid.h"
#include "platform/Image.h"
#include "platform/Random.h"
#include "platform/TextEncoding.h"
#include "toolkit/CButtonUI.h"
#include "toolkit/CContainerUI.h"
#include "toolkit/CHorizontalLayoutUI.h"
#include "toolkit/CLabelUI.h"
#include "toolkit/CListContainerElementUI.h"
#include "toolkit/CVerticalLayoutUI.h"
#include "toolkit/WindowApi.h"

namespace vell {

namespace {

// Attribute lists applied to the parts of each book row in BuildBookRow.
const char kRow[] = "height=\"117\" bordersize=\"0\" ";
const char kBody[] = "float=\"false\" ";
// detailBtn is the name ReplaceCover searches for when it shows a new cover.
const char kCover[] =
    "name=\"detailBtn\" float=\"true\" pos=\"15,15,75,100\" bordersize=\"0\" width=\"60\" height=\"80\" ";
const char kTextColumn[] = "float=\"true\" pos=\"90,20,315,100\" ";
const char kTitle[] = "font=\"3\" textcolor=\"#FF666666\" height=\"25\" ";
const char kAuthor[] = "textcolor=\"#FF999999\" height=\"25\" ";
const char kSize[] = "textcolor=\"#FF999999\" height=\"25\" ";
const char kButtonColumn[] = "float=\"true\" pos=\"317,20,395,100\" ";
// delBtn and setContentBtn are the names Notify dispatches on.
const char kDelete[] =
    "name=\"delBtn\" float=\"true\" pos=\"34,4,73,24\" normalimage=\"deleteNormal.png\" hotimage=\"deleteHot.png\" "
    "pushedimage=\"deletePush.png\" ";
const char kChapters[] =
    "name=\"setContentBtn\" float=\"true\" pos=\"12,47,71,66\" normalimage=\"readNormal.png\" hotimage=\"readHot.png\" "
    "pushedimage=\"readPush.png\" ";
const char kLoadCover[] = "float=\"true\" pos=\"15,99,75,114\" align=\"left\" textcolor=\"#FF6A87AD\" ";
const char kFormatError[] = "文件格式错误，请重新选择文件！";

// Only the name is tested, case-insensitively: "Book.EPUB" passes, "book.epub.txt" does not.
bool IsEpubName(const std::string& path) {
    return path.size() >= 5 && strcasecmp(path.c_str() + path.size() - 5, ".epub") == 0;
}

// The free chapter count a row owns.
int* FreeCountOf(CControlUI* row) { return row ? reinterpret_cast<int*>(row->GetTag()) : nullptr; }

// Depth first through containers and layouts, as the row was built.
CControlUI* FindInRow(CControlUI* control, const std::string& name) {
    if (!control) return nullptr;
    if (control->GetName() == name) return control;
    // Only containers are searched into; the first match in child order wins, so a name used twice
    // in a row finds the earlier control.
    if (auto* box = As<CContainerUI>(control))
        for (int i = 0; i < box->GetCount(); ++i)
            if (CControlUI* found = FindInRow(box->GetItemAt(i), name)) return found;
    return nullptr;
}

}  // namespace

// m_hDetails, when not null, is used instead of this window for the progress window and as the
// parent of the chapter window.
CBookListWnd::CBookListWnd(HWND details) : m_hDetails(details) {}

CBookListWnd::~CBookListWnd() {
    // Ends any running read first, which also removes what that read unpacked.
    EndReading();
    // The unpacked books live only while the app is being assembled.
    std::vector<std::filesystem::path> folders;
    // The folders of books still in the list are removed off this thread; empty entries are
    // skipped.
    for (const std::string& folder : m_unpackFolders)
        if (!folder.empty()) folders.emplace_back(folder);
    RemoveTreesInBackground(std::move(folders));
}

std::string CBookListWnd::GetWindowClassName() const { return kClassName; }
std::string CBookListWnd::GetSkinFile() { return "booklist_wnd.xml"; }

void CBookListWnd::EndReading() {
    // The prompt is closed first so the task, while cancelling, can no longer show a box through
    // this window.
    if (m_prompt) m_prompt->Close();
    if (!m_pTask) return;
    // Taking ownership and clearing m_pTask first makes a later WM_BOOKINFO_DONE carrying this
    // pointer fail the match in OnBooksRead.
    std::unique_ptr<ThreadGetBookInfo> task(m_pTask);
    m_pTask = nullptr;
    task->Cancel();
    // Waiting before reading Outcomes ensures the task no longer changes them.
    task->Wait();
    std::vector<std::filesystem::path> folders;
    // Books of an ended read never get rows, so every folder the task unpacked is discarded,
    // including those of books it read well.
    for (const auto& outcome : task->Outcomes())
        if (!outcome.unpackFolder.empty()) folders.emplace_back(outcome.unpackFolder);
    RemoveTreesInBackground(std::move(folders));
    // Its progress window went with this window, which owns it.
    m_pProgress = nullptr;
}

void CBookListWnd::OnFinalMessage(HWND hWnd) {
    // Set first so Handle and code waiting in modal loops stop using the window.
    m_bGone = true;
    EndReading();
    // Inside a nested HandleMessage, from a modal loop started by one of this window's messages,
    // deleting now would pull the object from under the callers; Finish runs when the outermost
    // call returns.
    if (m_nDepth > 0) {
        m_hFinal = hWnd;
        return;
    }
    Finish(hWnd);
}

// Frees each row's free-count int, then deletes this; nothing may touch members after it.
void CBookListWnd::Finish(HWND hWnd) {
    if (CContainerUI* list = List())
        for (int i = 0; i < list->GetCount(); ++i) {
            // A row without a tag yields null here, which delete ignores.
            delete FreeCountOf(list->GetItemAt(i));
            list->GetItemAt(i)->SetTag(0);
        }
    WindowImplBase::OnFinalMessage(hWnd);
    // After this line the object is gone; callers only return.
    delete this;
}

CContainerUI* CBookListWnd::List() const { return m_PaintManager.FindControlAs<CContainerUI>("bookList"); }

std::vector<int> CBookListWnd::FreeChapterCounts() const {
    std::vector<int> counts;
    CContainerUI* list = List();
    // The list's last item is not a book, hence i + 1; a row without a count gives 0, so the
    // result has one entry per book row.
    for (int i = 0; list && i + 1 < list->GetCount(); ++i) {
        int* count = FreeCountOf(list->GetItemAt(i));
        counts.push_back(count ? *count : 0);
    }
    return counts;
}

void CBookListWnd::Stripe() { StripeRows(List()); }

void CBookListWnd::StripeRows(CContainerUI* list) {
    // Every item, the last included, alternates: index 0 gets listBk_l.png, 1 listBk_d.png, and so
    // on; adding or deleting a row shifts the pattern, so callers restripe.
    for (int i = 0; list && i < list->GetCount(); ++i)
        list->GetItemAt(i)->SetBkImage(i % 2 == 0 ? "listBk_l.png" : "listBk_d.png");
}

LRESULT CBookListWnd::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
    // Counts nesting: a modal loop entered from Handle brings messages back here with m_nDepth
    // above one.
    ++m_nDepth;
    LRESULT result = Handle(uMsg, wParam, lParam);
    // Finish deletes this, so only the local result is used after it.
    if (--m_nDepth == 0 && m_hFinal) Finish(m_hFinal);
    return result;
}

LRESULT CBookListWnd::Handle(UINT uMsg, WPARAM wParam, LPARAM lParam) {
    // Once gone, nothing is passed on, not even to the base class.
    if (m_bGone) return 0;
    if (uMsg == WM_DROPFILES) {
        auto drop = reinterpret_cast<HDROP>(wParam);
        std::vector<std::string> paths;
        // Every dropped path is taken; one non-ePub name makes AddBooks refuse the whole drop.
        for (UINT i = 0, n = DragQueryFileCount(drop); i < n; ++i) paths.push_back(DragQueryFilePath(drop, i));
        // The drop handle is released before AddBooks, which may stay in a modal loop.
        DragFinish(drop);
        if (!paths.empty()) AddBooks(paths);
        return 0;
    }
    if (uMsg == WM_BOOKINFO_DONE) {
        // wParam carries the task pointer; OnBooksRead checks it against m_pTask before using it.
        OnBooksRead(reinterpret_cast<ThreadGetBookInfo*>(wParam));
        return 0;
    }
    return WindowImplBase::HandleMessage(uMsg, wParam, lParam);
}

void CBookListWnd::Notify(TNotifyUI& msg) {
    if (msg.sType == "windowinit") {
        // Rows built before the window was ready get their stripes here.
        Stripe();
        return;
    }
    if (msg.sType != "click" || !msg.pSender) return;
    const std::string name = msg.pSender->GetName();
    // Each command may open a dialog or a box, in whose loop this window can go: then nothing
    // more is shown for it.
    auto failed = [this](const char* text) {
        if (!m_bGone) ShowMessageBox(text, "错误信息", MSGBOX_TYPE_OK, m_hWnd);
    };
    if (name == "delBtn") {
        if (!DeleteBook(msg.pSender)) failed("删除电子书失败！");
    } else if (name == "newBtn") {
        if (AddFromDialog() && !m_bGone) Stripe();
    } else if (name == "setContentBtn") {
        if (!OpenChapters(msg.pSender)) failed("打开章节失败！");
    } else if (name == "btnLoadCover") {
        if (!ReplaceCover(msg.pSender)) failed("上传自定义封面失败！");
    }
}

bool CBookListWnd::AddFromDialog() {
    std::vector<std::string> paths = ShowFileDialog(BookFilesRequest(m_hWnd));
    // A cancelled dialog, or a window gone during it, adds nothing.
    if (paths.empty() || m_bGone) return false;
    return AddBooks(paths);
}

bool CBookListWnd::AddBooks(const std::vector<std::string>& paths) {
    // One file that is not a book spoils the whole choice, so nothing half-added remains.
    for (const std::string& path : paths)
        if (!IsEpubName(path)) {
            ShowMessageBox(kFormatError, "错误提示", MSGBOX_TYPE_OK, m_hWnd);
            return false;
        }
    // Only new paths are kept: choosing a, b, a with a already added leaves b alone pending.
    m_pending.clear();
    for (const std::string& path : paths) {
        bool known = std::find(m_addedFiles.begin(), m_addedFiles.end(), path) != m_addedFiles.end() ||
                     std::find(m_pending.begin(), m_pending.end(), path) != m_pending.end();
        if (!known) m_pending.push_back(path);
    }
    // With nothing new, or a read already running, no second task starts; true means no error to
    // show.
    if (m_pending.empty() || m_pProgress || m_pTask) return true;
    // The prompt is closed when this window goes, before the object does, so the function
    // never runs for a window that is gone.
    if (!m_prompt)
        m_prompt = std::make_shared<UiThreadPrompt>(
            [this](const std::string& text, const std::string& caption, MsgBoxType type) {
                return ShowMessageBox(text, caption, type, IsWindow(m_hWnd) ? m_hWnd : nullptr);
            });
    // m_pProgress and m_pTask are set before the modal wait, so a drop or click during it sees a
    // read running.
    m_pProgress = new CProgressWnd;
    auto* task = new ThreadGetBookInfo(m_hWnd, m_pProgress, m_prompt);
    task->SetBookPaths(m_pending);
    task->SetBookCount(m_pProgress->Count());
    m_pTask = task;
    // The wait is a modal loop; if the window went during it, false is returned and callers, which
    // check m_bGone, show nothing.
    if (RunTaskWithProgress(task, m_pProgress, m_hWnd, m_hDetails ? m_hDetails : m_hWnd, "正在处理，请稍后...", 230,
                            160))
        return !m_bGone;
    // On failure both are cleared so the next choice can start a read.
    m_pTask = nullptr;
    m_pProgress = nullptr;
    return false;
}

void CBookListWnd::OnBooksRead(ThreadGetBookInfo* task) {
    // A task EndReading already ended no longer matches m_pTask and is ignored.
    if (!task || task != m_pTask) return;
    m_pTask = nullptr;
    if (m_pProgress) {
        m_pProgress->Close();
        m_pProgress = nullptr;
    }
    // Records holds only books read well, in order, so a separate index follows it: outcomes ok,
    // failed, ok use records 0 and 1.
    std::size_t record = 0;
    for (const auto& outcome : task->Outcomes()) {
        if (!outcome.ok) {
            // A book that could not be read gets no row and leaves nothing behind.
            if (!outcome.unpackFolder.empty()) RemoveTree(outcome.unpackFolder);
            continue;
        }
        // More ok outcomes than records stop the loop here instead of indexing past the end.
        if (record >= task->Records().size()) break;
        const BookInfo& info = task->Records()[record];
        m_records.push_back(info);
        // A task without a layout for the book still gives it one, so the lists stay in step.
        m_layouts.push_back(record < task->Layouts().size() ? task->Layouts()[record] : BookLayout{});
        // UnpackFolders and RootfilePaths are indexed by the record number without a check, so
        // each must have an entry for every record.
        m_unpackFolders.push_back(task->UnpackFolders()[record]);
        m_rootfiles.push_back(task->RootfilePaths()[record]);
        // The book's path is kept so AddBooks skips the same file later.
        m_addedFiles.push_back(outcome.bookPath);
        ++record;
        // A cover warning is a box, in whose loop this window may go: the books are kept (the
        // window removes their folders when it goes), no more rows are made.
        if (!m_bGone) AddBookRow(info);
    }
    // Every pending path has been answered, read or not.
    m_pending.clear();
    if (!m_bGone) Stripe();
    // The task is owned here once it matched m_pTask.
    delete task;
}

std::string CBookListWnd::CoverCopyName(const std::string& title, const std::string& coverPath) {
    std::string clean;
    // Control characters, DEL, slashes and colons become '_': "A/B:C" gives "A_B_C"; bytes from
    // 0x80 up pass, so UTF-8 titles stay readable.
    for (unsigned char c : title) clean += (c < 0x20 || c == 0x7F || c == '/' || c == '\\' || c == ':') ? '_' : c;
    clean = std::string(TruncateUtf8(clean, 80));
    // An empty or all-dot name such as ".." falls back to "cover".
    if (clean.empty() || clean.find_first_not_of('.') == std::string::npos) clean = "cover";
    static const char kHex[] = "0123456789abcdef";
    std::string unique;
    // Four random bytes give eight hex digits, so two books with the same title get different
    // files.
    for (unsigned char b : OsRandomBytes(4)) unique += {kHex[b >> 4], kHex[b & 15]};
    std::string name = std::filesystem::path(coverPath).filename().string();
    auto dot = name.find_last_of('.');
    // The extension, dot included, comes from the cover's file name only: title "Moby", cover
    // "OEBPS/img/c.jpg" gives "Moby-" plus eight hex digits plus ".jpg"; no dot gives no
    // extension.
    std::string ext = dot == std::string::npos ? std::string() : name.substr(dot);
    return clean + "-" + unique + ext;
}

CListContainerElementUI* CBookListWnd::BuildBookRow(const BookInfo& record, const std::string& coverImage) {
    // Missing columns read as empty text, so a short record still makes a row.
    auto entry = [&record](std::size_t i) { return i < record.size() ? record[i] : std::string(); };
    auto* row = new CListContainerElementUI;
    row->ApplyAttributeList(kRow);
    auto* body = new CHorizontalLayoutUI;
    body->ApplyAttributeList(kBody);
    auto* coverButton = new CButtonUI;
    coverButton->ApplyAttributeList(kCover);
    auto* texts = new CVerticalLayoutUI;
    texts->ApplyAttributeList(kTextColumn);
    auto* title = new CLabelUI;
    title->SetName("bookName");
    title->ApplyAttributeList(kTitle);
    title->SetAttribute("endellipsis", "true");
    title->SetText(entry(kBookTitle));
    auto* author = new CLabelUI;
    author->SetName("authorName");
    author->ApplyAttributeList(kAuthor);
    author->SetAttribute("endellipsis", "true");
    author->SetText("作者：" + entry(kBookAuthor));
    auto* size = new CLabelUI;
    size->SetName("fileSize");
    size->ApplyAttributeList(kSize);
    size->SetText("大小：" + entry(kBookSize));
    auto* buttons = new CVerticalLayoutUI;
    buttons->ApplyAttributeList(kButtonColumn);
    auto* del = new CButtonUI;
    del->ApplyAttributeList(kDelete);
    auto* chapters = new CButtonUI;
    chapters->ApplyAttributeList(kChapters);
    auto* loadCover = new CButtonUI;
    loadCover->SetName("btnLoadCover");
    loadCover->ApplyAttributeList(kLoadCover);
    loadCover->SetText("自定义封面");
    // The cover path rides on the button for ReplaceCover, which needs it after a click.
    loadCover->SetUserData(entry(kBookCover));
    texts->Add(title);
    texts->Add(author);
    texts->Add(size);
    buttons->Add(del);
    buttons->Add(chapters);
    body->Add(coverButton);
    body->Add(texts);
    body->Add(buttons);
    row->Add(body);
    row->Add(loadCover);
    // coverImage is the display copy or the default picture.
    coverButton->SetBkImage(coverImage);
    return row;
}

bool CBookListWnd::AddBookRow(const BookInfo& record) {
    CContainerUI* list = List();
    if (!list) return false;
    auto entry = [&record](std::size_t i) { return i < record.size() ? record[i] : std::string(); };
    const std::string cover = entry(kBookCover);

    // The display copy: a picture of the cover that stays put while the book is repacked.
    std::string shown;
    // Without a cover or a data folder, the default picture is shown.
    auto tmp = DataFolder("tmp");
    if (!cover.empty() && !tmp.empty()) {
        auto copy = tmp / CoverCopyName(entry(kBookTitle), cover);
        // A failed load or save leaves shown empty, which also means the default picture.
        if (auto bytes = LoadFile(cover); bytes && SaveFile(copy, *bytes)) shown = copy.string();
    }

    // The header tells the size; decoding twenty covers here would stall the window.
    auto image = shown.empty() ? std::nullopt : Image::ReadSize(shown);
    // A copy whose header cannot be read gets the default picture too.
    CListContainerElementUI* row = BuildBookRow(record, image ? shown : "defaultCover.png");
    // The count starts at 0 free chapters and is freed by DeleteBook or Finish.
    row->SetTag(reinterpret_cast<UINT_PTR>(new int(0)));
    // Inserted before the last item; an empty list gets index 0. If the list refuses it, the row
    // and its int are freed here.
    if (!list->AddAt(row, std::max(0, list->GetCount() - 1))) {
        delete FreeCountOf(row);
        delete row;
        return false;
    }
    if (image) {
        auto [w, h] = *image;
        // Only both sides small warn: 60×90 does, 60×120 does not. Otherwise the ratio is checked:
        // 600×800 gives 0.75 and passes, 600×900 gives 0.667, off by more than 0.03, and warns; a
        // zero height warns too.
        if (w < 75 && h < 100)
            ShowMessageBox("图片尺寸小于75×100像素，显示可能会不清晰，建议上传自定义封面图片。", "提示信息",
                           MSGBOX_TYPE_OK, m_hWnd);
        else if (h == 0 || std::fabs(static_cast<double>(w) / h - 0.75) > 0.03)
            ShowMessageBox("图片的长宽比例不等于3:4，显示会失真，建议上传自定义封面图片。", "提示信息", MSGBOX_TYPE_OK,
                           m_hWnd);
    }
    return true;
}

int CBookListWnd::RowIndexOf(CControlUI* control) const {
    CContainerUI* list = List();
    // Climbs from the clicked control to the ancestor that is a direct child of the list.
    for (CControlUI* c = control; c && list; c = c->GetParent())
        if (c->GetParent() == list) {
            int index = list->GetItemIndex(c);
            // The last item is not a book row and counts as not found.
            return index >= 0 && index + 1 < list->GetCount() ? index : -1;
        }
    return -1;
}

bool CBookListWnd::DeleteBook(CControlUI* button) {
    // "No", or a window gone during the box, is not an error, hence true.
    if (ShowMessageBox("是否删除该电子书？", "提示信息", MSGBOX_TYPE_YESNO, m_hWnd) == MSGBOX_NO || m_bGone)
        return true;
    int index = RowIndexOf(button);
    CContainerUI* list = List();
    // An index past m_records removes nothing.
    if (index < 0 || !list || static_cast<std::size_t>(index) >= m_records.size()) return false;
    CControlUI* row = list->GetItemAt(index);
    // The row's count is freed before the row leaves the list.
    delete FreeCountOf(row);
    row->SetTag(0);
    list->RemoveAt(index);
    // The unpacked folder is removed on this thread.
    if (!m_unpackFolders[index].empty()) RemoveTree(m_unpackFolders[index]);
    m_records.erase(m_records.begin() + index);
    // m_layouts alone is bounds-checked before erasing.
    if (static_cast<std::size_t>(index) < m_layouts.size()) m_layouts.erase(m_layouts.begin() + index);
    m_unpackFolders.erase(m_unpackFolders.begin() + index);
    m_rootfiles.erase(m_rootfiles.begin() + index);
    m_addedFiles.erase(m_addedFiles.begin() + index);
    // Rows below the deleted one moved up, so the stripes are redone.
    Stripe();
    return true;
}

bool CBookListWnd::OpenChapters(CControlUI* button) {
    int index = RowIndexOf(button);
    CContainerUI* list = List();
    if (index < 0 || !list || static_cast<std::size_t>(index) >= m_records.size()) return false;
    HWND parent = m_hDetails ? m_hDetails : m_hWnd;
    // The chapter window gets all books, this book's index and a pointer to the row's count int.
    auto* chapters = new ContentListWnd(m_records, m_layouts, static_cast<unsigned>(index),
                                        FreeCountOf(list->GetItemAt(index)), button);
    // A window that could not be created is deleted here.
    if (!chapters->Create(parent, "ContentListWnd", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN, 0)) {
        delete chapters;
        return false;
    }
    RECT client;
    GetClientRect(parent, &client);
    // The chapter window fills the parent's client area.
    MoveWindow(*chapters, 0, 0, client.Width(), client.Height());
    chapters->ShowWindow(true, true);
    return true;
}

bool CBookListWnd::ReplaceCover(CControlUI* button) {
    // The cover path BuildBookRow stored, or the file an earlier replacement wrote.
    const std::string cover = button->GetUserData();
    int index = RowIndexOf(button);
    CContainerUI* list = List();
    // Looked up before the dialog; the detail button is where the new picture is shown.
    CControlUI* detail = index >= 0 && list ? FindInRow(list->GetItemAt(index), "detailBtn") : nullptr;
    std::vector<std::string> chosen = ShowFileDialog(CoverImageRequest(m_hWnd));
    if (chosen.empty() || m_bGone) return true;
    // Only a regular file is read: a FIFO would never answer, a device would never end.
    auto image = IsRegularFile(chosen.front()) ? Image::Load(chosen.front()) : std::nullopt;
    if (!image) {
        ShowMessageBox("选择的图片可能损坏！", "错误信息", MSGBOX_TYPE_OK, m_hWnd);
        return false;
    }
    int w = image->Width(), h = image->Height();
    const char* question = nullptr;
    // Both sides must be under 75×100, or both over 1000, for the question to be asked.
    if (w < 75 && h < 100) question = "图片尺寸小于75×100像素，显示可能会不清晰，是否继续？";
    else if (w > 1000 && h > 1000) question = "图片尺寸太大，可能导致生成的应用程序文件过大，是否继续？";
    if (question && ShowMessageBox(question, "提示信息", MSGBOX_TYPE_YESNO, m_hWnd) == MSGBOX_NO) return true;
    if (m_bGone) return true;
    // The same 3:4 test as AddBookRow, here as a question: 600×800 passes, 800×600 asks.
    if ((h == 0 || std::fabs(static_cast<double>(w) / h - 0.75) > 0.03) &&
        ShowMessageBox("图片的长宽比例不等于3:4，显示会失真，是否继续？", "提示信息", MSGBOX_TYPE_YESNO, m_hWnd) ==
            MSGBOX_NO)
        return true;
    if (m_bGone) return true;
    // The book keeps its cover until the new one is complete: the save goes through a
    // temporary file that replaces the old one only when written. A cover in a format we do not
    // write gets a PNG beside it, which the book then names.
    if (index < 0 || static_cast<std::size_t>(index) >= m_records.size()) return false;
    // m_layouts is grown with default entries to match m_records, so m_layouts[index] exists.
    if (m_layouts.size() < m_records.size()) m_layouts.resize(m_records.size());
    const std::string unpackFolder =
        static_cast<std::size_t>(index) < m_unpackFolders.size() ? m_unpackFolders[index] : "";
    CustomCover written = WriteCustomCover(unpackFolder, m_layouts[index], cover, *image);
    if (!written.ok) {
        VELL_REPORT("CBookListWnd::ReplaceCover", "%s", written.why.c_str());
        return false;
    }
    BookInfo& record = m_records[index];
    // A short record is extended so the cover column exists.
    if (record.size() <= kBookCover) record.resize(kBookCover + 1);
    record[kBookCover] = written.file;
    // Later replacements start from the file just written.
    button->SetUserData(written.file);
    auto tmp = DataFolder("tmp");
    std::string guid = MakeBracedGuid();
    if (tmp.empty() || guid.empty()) return false;
    // The shown picture is a separate PNG under a braced GUID name, apart from the book's own
    // cover file.
    auto shown = tmp / (guid + ".png");
    if (!image->Save(shown)) return false;
    if (detail) detail->SetBkImage(shown.string());
    return true;
}

}  // namespace vell
