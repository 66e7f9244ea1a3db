// Publishing from the upper list (the queue, the upload, its retry and the flight of an
// accepted app into the lower list) and the commands on published apps (download, deletion).
#include "MainFrame.h"

#include "AppRecord.h"
#include "app/CMsgBox.h"
#include "app/FileDialog.h"
#include "app/MessageNumbers.h"
#include "platform/FileSystem.h"
#include "platform/Folders.h"
#include "platform/Guid.h"
#include "platform/MessageQueue.h"
#include "service/CThreadDeleteApp.h"
#include "service/CThreadDownload.h"
#include "service/CThreadPublish.h"
#include "service/PublishedAppRecord.h"
#include "service/ServiceMessages.h"
#include "toolkit/CButtonUI.h"
#include "toolkit/CContainerUI.h"
#include "toolkit/CProgressUI.h"

namespace vell {

namespace {

constexpr UINT_PTR kUploadRetryTimer = 6;
constexpr unsigned kUploadRetryMs = 1000;

CControlUI* Child(CControlUI* item, int index) {
    auto* container = item ? static_cast<CContainerUI*>(item->GetInterface("Container")) : nullptr;
    return container ? container->GetItemAt(index) : nullptr;
}

void Show(CControlUI* item, std::initializer_list<int> children, bool visible) {
    for (int i : children)
        if (CControlUI* child = Child(item, i)) child->SetVisible(visible);
}

// The progress bar inside the child at `box`, as its identity key.
LPARAM BarOf(CControlUI* item, int box) { return reinterpret_cast<LPARAM>(Child(Child(item, box), 0)); }

void ResetBar(CControlUI* item, int box) {
    CControlUI* bar = Child(Child(item, box), 0);
    if (auto* progress = bar ? static_cast<CProgressUI*>(bar->GetInterface("Progress")) : nullptr) progress->SetValue(0);
}

AppRecord* UnpublishedRecordOf(CControlUI* item) {
    UINT_PTR tag = item ? item->GetTag() : 0;
    return tag > 1 ? reinterpret_cast<AppRecord*>(tag) : nullptr;
}

}  // namespace

bool MainFrame::PublishApp(CControlUI* control) {
    CControlUI* item = control ? control->GetParent() : nullptr;
    AppRecord* record = UnpublishedRecordOf(item);
    CContainerUI* top = List("topArea");
    if (!record || !top || top->GetItemIndex(item) < 0) return false;
    if (m_nPublishCount > 0) {
        MsgBoxResult answer = ShowMessageBox("是否加入发布队列，待当前正发布的任务完成后继续发布？", "提示信息",
                                             MSGBOX_TYPE_YESNO, m_hWnd);
        // The running upload may have ended while the question was open.
        if (m_nPublishCount > 0) {
            if (answer != MSGBOX_YES) return false;
            m_publishQueue.push_back(control);
            Show(item, {2, 3}, false);
            Show(item, {7}, true);
            return false;
        }
        if (top->GetItemIndex(item) < 0) return false;
    }
    m_nPublishCount = 1;
    Show(item, {2, 3, 7}, false);
    Show(item, {4, 5}, true);
    ResetBar(item, 4);
    // Packing and the request file are the task's work, off this thread.
    auto* task = new CThreadPublish(m_hWnd, KeyOf(item), BarOf(item, 4), record->contentId, record->path);
    task->PrepareFirst();
    if (task->Start() != 0) {
        delete task;
        m_nPublishCount = 0;
        Show(item, {4, 5}, false);
        Show(item, {2, 3}, true);
        return false;
    }
    m_tasks[task] = m_nGeneration;
    return true;
}

void MainFrame::OnUploadDone(WPARAM itemKey, TaskThread* base) {
    auto* task = static_cast<CThreadPublish*>(base);
    TakeTask(task);
    CControlUI* item = ItemOf(itemKey, "topArea");
    const std::string status = task ? task->status() : std::string();
    const bool packFailed = task && task->PackFailed();
    delete task;
    if (!item) {
        if (m_nPublishCount > 0) --m_nPublishCount;
        return;
    }
    if (status == "1") {
        if (m_nPublishCount > 0) --m_nPublishCount;
        MoveToPublished(item);
        DeleteUnpublishedApp(Child(item, 3));
        ++m_nPendingBuilds;
        m_nRefreshState = 2;
        m_nRefreshTicks = 0;
        UpdateTimers();
        if (!m_publishQueue.empty()) {
            CControlUI* next = m_publishQueue.front();
            m_publishQueue.pop_front();
            PublishApp(next);
        }
        return;
    }
    if (packFailed) {
        // Nothing was sent: a retry would fail the same way, so the app goes back to rest.
        if (m_nPublishCount > 0) --m_nPublishCount;
        Show(item, {4, 5}, false);
        Show(item, {2, 3}, true);
        ShowMessageBox("应用程序打包失败，请检查磁盘空间后重新发布！", "错误信息", MSGBOX_TYPE_OK, m_hWnd);
        if (!m_publishQueue.empty()) {
            CControlUI* next = m_publishQueue.front();
            m_publishQueue.pop_front();
            PublishApp(next);
        }
        return;
    }
    // Any other answer publishes the same app again; it keeps the upload slot meanwhile.
    vell::PostMessage(m_hWnd, WM_UPLOAD_RETRY, reinterpret_cast<WPARAM>(Child(item, 2)), 0);
}

void MainFrame::OnUploadRetry(CControlUI* control) {
    // A timer stands in for the pause, so the window keeps answering.
    m_pRetryControl = control;
    vell::SetTimer(m_hWnd, kUploadRetryTimer, kUploadRetryMs);
}

void MainFrame::RetryUpload() {
    CControlUI* control = m_pRetryControl;
    m_pRetryControl = nullptr;
    m_nPublishCount = 0;
    CControlUI* item = control ? control->GetParent() : nullptr;
    CContainerUI* top = List("topArea");
    if (!item || !top || top->GetItemIndex(item) < 0) return;
    PublishApp(control);
}

void MainFrame::MoveToPublished(CControlUI* item) {
    AppRecord* record = UnpublishedRecordOf(item);
    CContainerUI* bottom = List("bottomArea");
    if (!record || !bottom) return;
    m_animFrom = item->GetPos();
    // The app folder goes right after this; the placeholder shows a copy of its picture.
    std::string picture = record->picture;
    auto tmp = DataFolder("tmp");
    std::string guid = MakeBracedGuid();
    if (!tmp.empty() && !guid.empty()) {
        auto copy = tmp / (guid + std::filesystem::path(record->picture).extension().string());
        if (CopyFileOverwrite(record->picture, copy)) picture = copy.string();
    }
    CControlUI* placeholder = NewItem("books_published.xml");
    if (!placeholder) return;
    placeholder->SetUserData("bottomArea");
    const std::string title = "{b}" + record->name + "{/b}";
    if (auto* button = static_cast<CButtonUI*>(Child(placeholder, 0) ? Child(placeholder, 0)->GetInterface("Button") : nullptr))
        button->SetNormalImage(picture);
    if (CControlUI* label = Child(placeholder, 1)) label->SetText(title);
    Show(placeholder, {2, 6}, false);
    Show(placeholder, {7}, true);
    if (!bottom->Add(placeholder)) {
        delete placeholder;
        return;
    }
    placeholder->SetVisible(true);
    SetPublishedCount(bottom->GetCount());
    m_pAnimItem = placeholder;
    m_sAnimText = title;
    m_sAnimImage = picture;
    m_nAnimStep = 1;
    UpdateTimers();
}

std::string MainFrame::ChooseSaveFile(const std::string& defaultName) {
    std::vector<std::string> chosen = ShowFileDialog(AppFileSaveRequest(m_hWnd, defaultName));
    return chosen.empty() ? std::string() : chosen.front();
}

void MainFrame::DownloadApp(CControlUI* control) {
    if (m_nDownloadCount > 0) {
        ShowMessageBox("待其他下载任务完成后才能继续下载！", "提示信息", MSGBOX_TYPE_OK, m_hWnd);
        return;
    }
    CControlUI* item = control ? control->GetParent() : nullptr;
    auto* record = item ? reinterpret_cast<PublishedAppRecord*>(item->GetTag()) : nullptr;
    if (!record) return;
    ++m_nDownloadCount;
    const std::string name = record->Name();
    std::string path = ChooseSaveFile(name);
    // The item may have gone while the dialog was open.
    if (path.empty() || !ItemOf(KeyOf(item), "bottomArea")) {
        --m_nDownloadCount;
        return;
    }
    // An existing file is replaced only on an explicit yes, and only once the new one is whole.
    if (Exists(path) &&
        ShowMessageBox(name + "已存在，是否重新下载？", "提示信息", MSGBOX_TYPE_YESNO, m_hWnd) != MSGBOX_YES) {
        --m_nDownloadCount;
        return;
    }
    Show(item, {2, 6}, false);
    Show(item, {3, 4}, true);
    ResetBar(item, 3);
    auto* task = new CThreadDownload(m_hWnd, KeyOf(item), BarOf(item, 3), record->downloadUrl, path + ".tmp");
    if (task->Start() != 0) {
        delete task;
        Show(item, {3, 4}, false);
        Show(item, {2, 6}, true);
        --m_nDownloadCount;
        return;
    }
    m_tasks[task] = m_nGeneration;
}

void MainFrame::OnDownloadDone(WPARAM itemKey, TaskThread* base) {
    auto* task = static_cast<CThreadDownload*>(base);
    TakeTask(task);
    if (CControlUI* item = ItemOf(itemKey, "bottomArea")) {
        Show(item, {3, 4}, false);
        Show(item, {2, 6}, true);
    }
    bool ok = task && task->result() == 0;
    if (ok) {
        // One rename puts the whole file in place of the old one.
        std::string temporary = task->targetPath().string();
        std::string target = temporary.substr(0, temporary.size() - 4);
        ok = MoveEntry(temporary, target);
    }
    delete task;
    if (!ok) ShowMessageBox(ServiceMessages::kDownloadFailed, "错误信息", MSGBOX_TYPE_OK, m_hWnd);
    if (m_nDownloadCount > 0) --m_nDownloadCount;
}

void MainFrame::DeletePublishedApp(CControlUI* item) {
    m_bMoreMenuPending = false;
    auto* record = item ? reinterpret_cast<PublishedAppRecord*>(item->GetTag()) : nullptr;
    if (!record || !ItemOf(KeyOf(item), "bottomArea")) return;
    // A deletion at the service cannot be undone: only an explicit yes goes on.
    if (ShowMessageBox("是否删除该应用？", "提示信息", MSGBOX_TYPE_YESNO, m_hWnd) != MSGBOX_YES) return;
    if (m_nDeleteCount >= 1) {
        ShowMessageBox("待其他删除任务完成后才能继续删除！", "提示信息", MSGBOX_TYPE_OK, m_hWnd);
        return;
    }
    if (!ItemOf(KeyOf(item), "bottomArea")) return;
    ++m_nDeleteCount;
    auto* task = new CThreadDeleteApp(m_hWnd, KeyOf(item), record->deleteUrl);
    if (task->Start() != 0) {
        delete task;
        --m_nDeleteCount;
        return;
    }
    m_tasks[task] = m_nGeneration;
}

void MainFrame::OnDeleteDone(WPARAM itemKey, TaskThread* base) {
    auto* task = static_cast<CThreadDeleteApp*>(base);
    TakeTask(task);
    const std::string status = task ? task->status() : std::string("-1");
    delete task;
    if (status == "0") {
        if (CControlUI* item = ItemOf(itemKey, "bottomArea")) {
            RemovePublishedItem(item);
            CControlUI* label = m_PaintManager.FindControl("publishedNum");
            int count = label ? std::atoi(label->GetText().c_str()) : 0;
            SetPublishedCount(count > 0 ? count - 1 : 0);
        }
    } else if (status == "-2") {
        ShowMessageBox(ServiceMessages::Deletion(status), "提示信息", MSGBOX_TYPE_OK, m_hWnd);
    } else {
        ShowMessageBox(ServiceMessages::Deletion(status), "错误信息", MSGBOX_TYPE_OK, m_hWnd);
    }
    if (m_nDeleteCount > 0) --m_nDeleteCount;
}

}  // namespace vell
