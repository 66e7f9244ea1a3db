/*
 * Provides a built-in file chooser window, drawn with the toolkit, for opening one or many files
 * or saving one. Run creates the dialog and shows it modally. InitWindow fills in the caption, the
 * button text and the type options and shows the starting folder. ShowFolder reads a folder into
 * m_entries, and FillList turns those entries into rows filtered by the chosen type. Clicks and
 * keys change m_selected and m_anchor, which ApplySelection copies to the rows and the name field.
 * Accept reads the name field through SplitNames and Resolve, checks the paths, stores them
 * through m_pResult and closes with IDOK.
 */
#include "FileDialogWnd.h"

#include <algorithm>
#include <cstdlib>

#include "toolkit/CEditUI.h"
#include "toolkit/CHorizontalLayoutUI.h"
#include "toolkit/CLabelUI.h"
#include "toolkit/CListContainerElementUI.h"
#include "toolkit/CListUI.h"
#include "toolkit/COptionUI.h"
#include "toolkit/UIRender.h"
#include "toolkit/WindowApi.h"

namespace vell {

namespace fs = std::filesystem;

namespace {

// Sent to the dialog itself: opening a row waits until the row's own event is over, since
// showing another folder deletes the rows.
constexpr UINT kOpenRowMessage = WM_USER + 1;

// A folder with more entries than this is shown cut; the name field still reaches the rest.
constexpr std::size_t kMaxEntries = 10000;

const char* const kRowAttributes = "height=\"28\" mousechild=\"false\"";
const char* const kNameAttributes = "textpadding=\"10,0,8,0\" endellipsis=\"true\" textcolor=\"#FF1F2A3A\"";
const char* const kKindAttributes =
    "width=\"96\" font=\"2\" align=\"right\" textpadding=\"0,0,12,0\" textcolor=\"#FF999999\"";
// Every type option shares one group name, so the types act as one set of choices.
const char* const kFilterAttributes =
    "height=\"28\" font=\"2\" group=\"fileType\" textpadding=\"10,0,10,0\" textcolor=\"#FF666666\" "
    "selectedtextcolor=\"#FF2F78E0\" hottextcolor=\"#FF1F2A3A\" "
    "selectedimage=\"file='common/inputFocus.png' corner='5,5,5,5'\"";

// Divides by 1024 until the value is under 1024 or the unit is TB. For example, 1536 bytes gives
// "1.5 KB", while 500 gives "500 B" with no decimals.
std::string SizeText(std::uintmax_t bytes) {
    const char* units[] = {"B", "KB", "MB", "GB", "TB"};
    double value = static_cast<double>(bytes);
    int unit = 0;
    while (value >= 1024 && unit < 4) {
        value /= 1024;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", value, units[unit]);
    return text;
}

}  // namespace

// `result` points at Run's local vector and is written only by Accept.
FileDialogWnd::FileDialogWnd(const FileDialogRequest& request, std::vector<std::string>* result)
    : m_request(request), m_pResult(result), m_folder(StartFolder(request)) {}

std::string FileDialogWnd::GetWindowClassName() const { return "VellFileDialog"; }
std::string FileDialogWnd::GetSkinFile() { return "file_dialog_wnd.xml"; }

// Returns the chosen paths. The list is empty on a cancel, when the window cannot be created, or
// when the modal loop ends in any other way.
std::vector<std::string> FileDialogWnd::Run(const FileDialogRequest& request) {
    std::vector<std::string> result;
    FileDialogWnd dialog(request, &result);
    // Shown by the modal loop, once it has its place and the window manager knows it as modal.
    if (!dialog.Create(request.owner, request.title, WS_OVERLAPPEDWINDOW, 0, CW_USEDEFAULT, CW_USEDEFAULT,
                       CW_USEDEFAULT, CW_USEDEFAULT))
        return result;
    // The handle is kept to check afterwards whether the window still exists.
    HWND hwnd = dialog;
    dialog.CenterWindow();
    UINT code = dialog.ShowModal();
    // A quit request ends the modal loop with the dialog still open.
    if (IsWindow(hwnd)) DestroyWindow(hwnd);
    // Only IDOK keeps the paths that Accept stored.
    if (code != IDOK) result.clear();
    return result;
}

// Text that does not start with a quote, after leading spaces, is one name with its outer spaces
// trimmed: "  a b.txt " gives "a b.txt". Otherwise each quoted run is a name: "\"a\" \"b\"" gives
// a and b.
std::vector<std::string> FileDialogWnd::SplitNames(const std::string& text) {
    std::vector<std::string> names;
    std::size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) return names;
    if (text[first] != '"') {
        std::size_t last = text.find_last_not_of(' ');
        names.push_back(text.substr(first, last - first + 1));
        return names;
    }
    for (std::size_t i = first; i < text.size();) {
        std::size_t open = text.find('"', i);
        if (open == std::string::npos) break;
        std::size_t close = text.find('"', open + 1);
        // An unclosed last quote takes the rest of the text as a name.
        if (close == std::string::npos) close = text.size();
        // Empty quotes add no name.
        if (close > open + 1) names.push_back(text.substr(open + 1, close - open - 1));
        i = close + 1;
    }
    return names;
}

void FileDialogWnd::InitWindow() {
    SetWindowDialog(m_hWnd, true);
    if (CControlUI* caption = m_PaintManager.FindControl("caption")) caption->SetText(m_request.title);
    if (CControlUI* ok = m_PaintManager.FindControl("ok"))
        ok->SetText(m_request.kind == FileDialogRequest::Save ? "保存" : "打开");
    if (auto* edit = m_PaintManager.FindControlAs<CEditUI>("filename")) {
        edit->SetMaxChar(0);  // paths have no length limit here
        if (m_request.kind == FileDialogRequest::Save) edit->SetText(m_request.defaultName);
    }
    if (auto* bar = m_PaintManager.FindControlAs<CContainerUI>("filters")) {
        for (std::size_t i = 0; i < m_request.filters.size(); ++i) {
            auto* option = new COptionUI;
            option->ApplyAttributeList(kFilterAttributes);
            // Notify reads the index back from the tail of this name.
            option->SetName("filter" + std::to_string(i));
            option->SetText(m_request.filters[i].label);
            // As wide as its text, so the types read as a row of choices.
            SIZE text = UIRender::MeasureText(m_PaintManager.GetFontInfo(2), m_request.filters[i].label);
            // The 24 pixels cover the 10-pixel padding on each side, with 4 to spare.
            option->SetFixedWidth(text.cx + 24);
            // The option is freed here because the bar did not take it.
            if (!bar->Add(option)) {
                delete option;
                continue;
            }
            // The first type starts chosen.
            if (i == 0) option->Selected(true, false);
        }
    }
    ShowFolder(m_folder);
    if (CControlUI* edit = m_PaintManager.FindControl("filename")) edit->SetFocus();
}

LRESULT FileDialogWnd::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
    // The caption band does not maximise a dialog, and closing it is cancelling it, not ending
    // the program.
    if (uMsg == WM_NCLBUTTONDBLCLK) return 0;
    // Posted by "itemactivate"; wParam carries the row's index.
    if (uMsg == kOpenRowMessage) {
        OpenRow(static_cast<int>(wParam));
        return 0;
    }
    // The low four bits of wParam are masked off before comparing with SC_CLOSE.
    if (uMsg == WM_SYSCOMMAND && (wParam & 0xFFF0) == SC_CLOSE) {
        Close(IDCANCEL);
        return 0;
    }
    return WindowImplBase::HandleMessage(uMsg, wParam, lParam);
}

// Returns 1 for the keys it acts on, Enter and Escape, and 0 to pass other keys on.
LRESULT FileDialogWnd::HandleDefaultKey(WPARAM wParam) {
    if (wParam != VK_RETURN) {
        if (wParam == VK_ESCAPE) {
            Close(IDCANCEL);
            return 1;
        }
        return 0;
    }
    // A focused button acts on Enter itself. Enter after choosing a row opens that row; in the
    // name field it is the OK button.
    CControlUI* focus = m_PaintManager.GetFocus();
    if (As<CButtonUI>(focus)) return 0;
    // With no focused control and exactly one row chosen, Enter opens that row; every other case
    // goes to Accept.
    if (!focus && m_selected.size() == 1) OpenRow(*m_selected.begin());
    else Accept();
    return 1;
}

void FileDialogWnd::Notify(TNotifyUI& msg) {
    if (!msg.pSender) return;
    const std::string name = msg.pSender->GetName();
    if (msg.sType == "click") {
        if (name == "ok") Accept();
        if (name == "cancel" || name == "closebtn") Close(IDCANCEL);
        // At the root "/" there is no relative path, so Up does nothing there.
        if (name == "up" && m_folder.has_relative_path()) ShowFolder(m_folder.parent_path());
    } else if (msg.sType == "selectchanged" && name.rfind("filter", 0) == 0) {
        auto* option = As<COptionUI>(msg.pSender);
        if (option && option->IsSelected()) {
            // Skips the six letters of "filter": "filter3" gives type 3.
            m_filter = std::atoi(name.c_str() + 6);
            FillList();
        }
    } else if (msg.sType == "itemselect" && name == "files") {
        // Keyboard moves; a click with Ctrl or Shift is settled by its "itemclick".
        if (!IsKeyDown(VK_CONTROL) && !IsKeyDown(VK_SHIFT) && static_cast<int>(msg.wParam) >= 0) {
            // A plain move replaces the choice with the one row and makes it the anchor for a
            // later Shift click.
            m_selected = {static_cast<int>(msg.wParam)};
            m_anchor = static_cast<int>(msg.wParam);
            ApplySelection();
        }
    } else if (msg.sType == "itemclick") {
        if (auto* row = As<CListContainerElementUI>(msg.pSender)) OnRowClick(row->GetIndex());
    } else if (msg.sType == "itemactivate") {
        if (auto* row = As<CListContainerElementUI>(msg.pSender))
            PostMessage(kOpenRowMessage, static_cast<WPARAM>(row->GetIndex()));
    }
}

void FileDialogWnd::ShowFolder(const fs::path& folder) {
    std::error_code ec;
    // A folder that cannot be read for lack of permission gives an empty listing instead of an
    // error.
    fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
    if (ec) {
        Alert("无法打开文件夹：" + folder.string());
        return;
    }
    std::vector<Entry> entries;
    // The listing stops at kMaxEntries or at the first error while stepping; entries already read
    // are kept.
    for (; it != fs::directory_iterator() && entries.size() < kMaxEntries; it.increment(ec)) {
        if (ec) break;
        std::string name = it->path().filename().string();
        if (name.empty() || name[0] == '.') continue;  // hidden, as in the desktop's choosers
        std::error_code typeError;
        // If the type cannot be read, the entry counts as a file; a broken symbolic link therefore
        // shows as a file.
        entries.push_back({name, it->is_directory(typeError)});
    }
    // Folders come first, then names in byte order, so folder "b" comes before "a.txt", and "B"
    // before "a".
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return a.folder != b.folder ? a.folder : a.name < b.name; });
    m_folder = folder.lexically_normal();
    // A trailing separator is dropped, so "/home/u/" becomes "/home/u". The root keeps its own
    // form.
    if (m_folder.has_relative_path() && !m_folder.has_filename()) m_folder = m_folder.parent_path();
    m_entries = std::move(entries);
    if (CControlUI* label = m_PaintManager.FindControl("folder")) label->SetText(m_folder.string());
    // Clears any message left from an earlier step.
    Alert("");
    FillList();
}

void FileDialogWnd::FillList() {
    auto* list = m_PaintManager.FindControlAs<CListUI>("files");
    if (!list) return;
    list->RemoveAll();
    // The selection and the anchor are reset because their indexes refer to the old rows.
    m_selected.clear();
    m_anchor = -1;
    // An index past the list of filters, as when there are none, means no filtering.
    const std::vector<std::string>* patterns =
        m_filter < static_cast<int>(m_request.filters.size()) ? &m_request.filters[m_filter].patterns : nullptr;
    for (const Entry& entry : m_entries) {
        // Folders always show, so moving through folders works under any type.
        if (!entry.folder && patterns && !MatchesFileFilter(entry.name, *patterns)) continue;
        auto* row = new CListContainerElementUI;
        row->ApplyAttributeList(kRowAttributes);
        row->SetName(entry.folder ? "folderRow" : "fileRow");
        row->SetText(entry.name);  // the entry's own name, for finding the row
        auto* line = new CHorizontalLayoutUI;
        auto* name = new CLabelUI;
        name->ApplyAttributeList(kNameAttributes);
        name->SetText(entry.folder ? entry.name + "/" : entry.name);
        auto* kind = new CLabelUI;
        kind->ApplyAttributeList(kKindAttributes);
        std::error_code ec;
        // Each file's size is read as its row is built; if it cannot be read, the size column
        // stays empty.
        std::uintmax_t size = entry.folder ? 0 : fs::file_size(m_folder / entry.name, ec);
        kind->SetText(entry.folder ? "文件夹" : ec ? "" : SizeText(size));
        line->Add(name);
        line->Add(kind);
        row->Add(line);
        // If the list does not take the row, the row and its labels are freed here.
        if (!list->Add(row)) delete row;
    }
}

// Ctrl toggles one row and moves the anchor. Shift with anchor 2 and a click on 5 chooses rows 2
// to 5 and keeps the anchor. Dialogs other than OpenMany ignore both keys.
void FileDialogWnd::OnRowClick(int index) {
    bool many = m_request.kind == FileDialogRequest::OpenMany;
    if (many && IsKeyDown(VK_CONTROL)) {
        if (!m_selected.erase(index)) m_selected.insert(index);
        m_anchor = index;
    } else if (many && IsKeyDown(VK_SHIFT) && m_anchor >= 0) {
        m_selected.clear();
        for (int i = std::min(m_anchor, index); i <= std::max(m_anchor, index); ++i) m_selected.insert(i);
    } else {
        m_selected = {index};
        m_anchor = index;
    }
    ApplySelection();
}

// Shows the chosen rows and puts the chosen files' names into the name field.
void FileDialogWnd::ApplySelection() {
    // Row indexes match those in m_selected. Folder rows can be shown chosen but never reach the
    // name field, so choosing only folders leaves the field as it was.
    auto* list = m_PaintManager.FindControlAs<CListUI>("files");
    if (!list) return;
    std::vector<std::string> files;
    for (int i = 0; i < list->GetCount(); ++i) {
        auto* row = As<CListContainerElementUI>(list->GetItemAt(i));
        if (!row) continue;
        bool chosen = m_selected.count(i) > 0;
        row->Select(chosen);
        if (chosen && row->GetName() == "fileRow") files.push_back(row->GetText());
    }
    CControlUI* edit = m_PaintManager.FindControl("filename");
    if (!edit || files.empty()) return;
    if (files.size() == 1) {
        edit->SetText(files[0]);
        return;
    }
    std::string text;
    // Two files a.txt and b.txt give "\"a.txt\" \"b.txt\"", the form that SplitNames reads back.
    for (const auto& f : files) text += (text.empty() ? "\"" : " \"") + f + "\"";
    edit->SetText(text);
}

// A folder row opens that folder; a file row becomes the only choice and is accepted. An index
// with no row does nothing.
void FileDialogWnd::OpenRow(int index) {
    auto* list = m_PaintManager.FindControlAs<CListUI>("files");
    CControlUI* item = list ? list->GetItemAt(index) : nullptr;
    if (!item) return;
    if (item->GetName() == "folderRow") {
        ShowFolder(m_folder / item->GetText());
        return;
    }
    m_selected = {index};
    ApplySelection();
    Accept();
}

// "~" and "~/x" start at HOME: with HOME=/home/u, "~/doc.txt" gives /home/u/doc.txt. Other
// relative names join the current folder, so "../a" from /home/u gives /home/a.
fs::path FileDialogWnd::Resolve(const std::string& name) const {
    fs::path path(name);
    if (name == "~" || name.rfind("~/", 0) == 0) {
        const char* home = std::getenv("HOME");
        if (home && *home) path = fs::path(home) / name.substr(std::min<std::size_t>(2, name.size()));
    }
    if (path.is_relative()) path = m_folder / path;
    return path.lexically_normal();
}

void FileDialogWnd::Accept() {
    CControlUI* edit = m_PaintManager.FindControl("filename");
    std::vector<std::string> names = SplitNames(edit ? edit->GetText() : std::string());
    if (names.empty()) {
        // Nothing typed: OK opens a chosen folder.
        auto* list = m_PaintManager.FindControlAs<CListUI>("files");
        if (list && m_selected.size() == 1) {
            CControlUI* item = list->GetItemAt(*m_selected.begin());
            if (item && item->GetName() == "folderRow") ShowFolder(m_folder / item->GetText());
        }
        return;
    }
    std::error_code ec;
    // A single name that is a folder moves there, and in Save the name field goes back to the
    // default name.
    if (names.size() == 1 && fs::is_directory(Resolve(names[0]), ec)) {
        ShowFolder(Resolve(names[0]));
        if (edit) edit->SetText(m_request.kind == FileDialogRequest::Save ? m_request.defaultName : "");
        return;
    }
    // More than one name is allowed only in OpenMany.
    if (names.size() > 1 && m_request.kind != FileDialogRequest::OpenMany) {
        Alert("只能选择一个文件");
        return;
    }
    std::vector<std::string> paths;
    for (const auto& name : names) {
        fs::path path = Resolve(name);
        if (m_request.kind == FileDialogRequest::Save) {
            // Saving needs an existing parent folder, and the file itself need not exist. A name
            // ending in "/" has no filename and is refused.
            if (!path.has_filename() || !fs::is_directory(path.parent_path(), ec)) {
                Alert("文件夹不存在：" + path.parent_path().string());
                return;
            }
        } else if (!fs::is_regular_file(path, ec)) {
            Alert("找不到文件：" + name);
            return;
        }
        paths.push_back(path.string());
    }
    // The paths are stored before Close, so Run finds them once the modal loop returns.
    if (m_pResult) *m_pResult = std::move(paths);
    Close(IDOK);
}

// Empty text hides the alert line; any other text shows it.
void FileDialogWnd::Alert(const std::string& text) {
    if (CControlUI* alert = m_PaintManager.FindControl("alert")) {
        alert->SetText(text);
        alert->SetVisible(!text.empty());
    }
}

}  // namespace vell
