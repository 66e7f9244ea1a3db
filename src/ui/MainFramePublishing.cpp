// Publishing from the upper list (the queue, the upload, its retry and the flight of an
// accepted app into the lower list) and the commands on published apps (download, deletion).
#include "MainFrame.h"

#include <algorithm>
#include <optional>

#include "AppRecord.h"
#include "app/CMsgBox.h"
#include "app/DiagnosticLog.h"
#include "app/FileDialog.h"
#include "app/MessageNumbers.h"
#include "book/AppFolderRecovery.h"
#include "platform/FileSystem.h"
#include "platform/Folders.h"
#include "platform/Guid.h"
#include "platform/MessageQueue.h"
#include "service/CThreadDeleteApp.h"
#include "service/CThreadDownload.h"
#include "service/CThreadPublish.h"
#include "service/PublishedAppRecord.h"
#include "service/ServiceMessages.h"
#include "store/LocalDatabase.h"
#include "toolkit/CButtonUI.h"
#include "toolkit/CContainerUI.h"
#include "toolkit/CProgressUI.h"

namespace vell {

namespace {

// The item's progress bar of that name, as its identity key.
LPARAM BarOf(CControlUI* item, const char* bar) {
    auto* container = As<CContainerUI>(item);
    return reinterpret_cast<LPARAM>(container ? container->FindSubControl(bar) : nullptr);
}

void ResetBar(CControlUI* item, const char* bar) {
    auto* container = As<CContainerUI>(item);
    if (auto* progress = As<CProgressUI>(container ? container->FindSubControl(bar) : nullptr)) progress->SetValue(0);
}

AppRecord* UnpublishedRecordOf(CControlUI* item) {
    UINT_PTR tag = item ? item->GetTag() : 0;
    return tag > 1 ? reinterpret_cast<AppRecord*>(tag) : nullptr;
}

}  // namespace

bool MainFrame::ForgetStoredApp(const AppRecord& record) {
    sqlite3* db = Store();
    if (!db) return false;
    // Row ids are used again once freed: only the row that still holds this app of this
    // publisher is deleted.
    std::vector<DatabaseRow> rows;
    if (ListApps(db, record.userId, rows) != 0) return false;
    bool stored = false;
    for (const DatabaseRow& row : rows) {
        AppRecord listed;
        if (AppRecord::FromRow(row, listed) && listed.id == record.id && listed.contentId == record.contentId)
            stored = true;
    }
    long long id = -1;
    try {
        id = std::stoll(record.id);
    } catch (...) {
        stored = false;
    }
    // The row goes first: a row whose folder is gone would be a broken app; a folder without
    // a row is only wasted space.
    if (stored && DeleteApp(db, id) != 0) return false;
    // Only a folder inside the books folder is ours to remove (the discard checks that), and it
    // is renamed first, so that a kill cannot leave a complete-looking app the next start would
    // record again. A published app's folder holds its whole archive: removing it must not
    // stall the window.
    if (!record.path.empty()) AppFolderRecovery::DiscardAppFolder(record.path, true);
    return true;
}

void MainFrame::RemoveUnpublishedItem(CControlUI* item) {
    CContainerUI* list = List("topArea");
    if (!item || !list || list->GetItemIndex(item) < 0) return;
    if (const WPARAM key = m_itemKeys.Find(item)) m_publishing.Remove(key);
    ForgetItem(item);
    delete UnpublishedRecordOf(item);
    item->SetTag(0);
    list->Remove(item);
    SetUnpublishedCount(0, CountMode::OneLess);
}

CControlUI* MainFrame::UnpublishedItemOf(const std::string& contentId) {
    CContainerUI* list = List("topArea");
    for (int i = 0; list && i < list->GetCount(); ++i)
        if (AppRecord* record = UnpublishedRecordOf(list->GetItemAt(i)); record && record->contentId == contentId)
            return list->GetItemAt(i);
    return nullptr;
}

bool MainFrame::PublishApp(CControlUI* control) {
    CControlUI* item = control ? control->GetParent() : nullptr;
    CContainerUI* top = List("topArea");
    if (!TakesListInput() || !item || !top || top->GetItemIndex(item) < 0 || !UnpublishedRecordOf(item)) return false;
    const WPARAM key = KeyOf(item);
    if (m_publishing.Request() == PublishQueue::Admission::Ask) {
        MsgBoxResult answer = ShowMessageBox("是否加入发布队列，待当前正发布的任务完成后继续发布？", "提示信息",
                                             MSGBOX_TYPE_YESNO, m_hWnd);
        // The question is a loop of its own: the running upload may have ended, log-out may
        // have begun and the item may have gone meanwhile.
        item = ItemOf(key, "topArea");
        if (!item || !TakesListInput()) return false;
        switch (m_publishing.Answer(key, answer == MSGBOX_YES)) {
        case PublishQueue::Admission::Refused: return false;
        case PublishQueue::Admission::Queued:
            ShowControls(item, {"publicBtn", "cancelBtn"}, false);
            ShowControls(item, {"queuedMark"}, true);
            return false;
        default: break;
        }
    }
    AppRecord* record = UnpublishedRecordOf(item);
    if (!record) return false;
    // A resumed attempt keeps the bar where the service stood; only an app that starts from
    // rest begins at 0.
    CControlUI* box = ControlOf(item, "uploadBox");
    const bool resumed = box && box->IsVisible();
    const bool repack = m_publishing.Begin(key, resumed);
    ShowControls(item, {"publicBtn", "cancelBtn", "queuedMark"}, false);
    ShowControls(item, {"uploadBox", "uploadingText"}, true);
    if (!resumed) ResetBar(item, "uploadBar");
    // Packing, the request file and waiting for another program's upload are the task's
    // work, off this thread.
    auto* task = new CThreadPublish(m_hWnd, key, BarOf(item, "uploadBar"), record->contentId, record->path);
    task->PrepareFirst(repack);
    if (task->Start() != 0) {
        delete task;
        m_publishing.BeginFailed();
        ShowControls(item, {"uploadBox", "uploadingText"}, false);
        ShowControls(item, {"publicBtn", "cancelBtn"}, true);
        return false;
    }
    m_tasks[task] = m_nGeneration;
    m_uploads[task] = *record;
    return true;
}

void MainFrame::PublishNextQueued() {
    while (std::optional<WPARAM> key = m_publishing.NextQueued())
        if (CControlUI* item = ItemOf(*key, "topArea")) PublishApp(ControlOf(item, "publicBtn"));
}

void MainFrame::OnUploadDone(WPARAM itemKey, TaskThread* base) {
    auto* task = static_cast<CThreadPublish*>(base);
    // A result of an earlier sign-in finds no item of this one by its key: keys are never
    // given twice.
    const bool current = TakeTask(task);
    std::optional<AppRecord> upload;
    if (auto it = m_uploads.find(task); it != m_uploads.end()) {
        upload = std::move(it->second);
        m_uploads.erase(it);
    }
    const std::string status = task ? task->status() : std::string();
    const bool packFailed = task && task->PackFailed();
    const bool repacked = task && task->Repacked();
    delete task;
    CControlUI* item = current ? ItemOf(itemKey, "topArea") : nullptr;
    // The slot and the history belong to the sign-in that started the upload.
    const std::optional<PublishQueue::Outcome> outcome =
        current ? std::optional(m_publishing.Finish(itemKey, status, packFailed, repacked, item != nullptr))
                : std::nullopt;
    if (status == "1") {
        // Its placeholder and flight show only in its own publisher's lists, also after that
        // publisher signed in again. The placeholder takes a copy of the picture first: the
        // app folder is renamed away at once below.
        const bool own = upload && TakesListInput() && upload->userId == m_sUserId;
        if (!item && own) item = UnpublishedItemOf(upload->contentId);
        if (item) {
            MoveToPublished(item);
            RemoveUnpublishedItem(item);
        }
        // The service has the app, whoever is signed in now: it leaves this machine.
        if (upload && !ForgetStoredApp(*upload))
            VELL_REPORT("MainFrame::OnUploadDone", "published app %s stays in the store", upload->contentId.c_str());
        if (own) {
            m_refresh.AppAccepted();
            UpdateTimers();
            m_awaitedBuilds.emplace(upload->userId, "{b}" + upload->name + "{/b}");
        }
        if (upload) Announce("「" + upload->name + "」已上传，正在生成");
        if (current) PublishNextQueued();
        return;
    }
    if (!outcome) return;
    switch (*outcome) {
    case PublishQueue::Outcome::StopRefused:
    case PublishQueue::Outcome::StopPackFailed:
        // The app rests, unpublished, until it is sent again.
        ShowControls(item, {"uploadBox", "uploadingText"}, false);
        ShowControls(item, {"publicBtn", "cancelBtn"}, true);
        ShowMessageBox(*outcome == PublishQueue::Outcome::StopRefused ? "上传失败，服务返回：" + status
                                                                      : PublishRetryRule::kPackFailedMessage,
                       "错误信息", MSGBOX_TYPE_OK, m_hWnd);
        [[fallthrough]];
    case PublishQueue::Outcome::Gone: PublishNextQueued(); return;
    case PublishQueue::Outcome::RetryAfterPause:
        // Any other answer publishes the same app again; it keeps the upload slot meanwhile.
        vell::PostMessage(m_hWnd, WM_UPLOAD_RETRY, itemKey, 0);
        return;
    case PublishQueue::Outcome::Published: return;  // handled above with the acceptance
    }
}

void MainFrame::OnUploadRetry(WPARAM itemKey) {
    // A timer stands in for the pause, so the window keeps answering.
    m_publishing.PauseBeforeRetry(itemKey);
    vell::SetTimer(m_hWnd, kUploadRetryTimer, kUploadRetryMs);
}

void MainFrame::RetryUpload() {
    const WPARAM key = m_publishing.TakeRetry();
    CControlUI* item = ItemOf(key, "topArea");
    if (item && PublishApp(ControlOf(item, "publicBtn"))) return;
    // The app went, or cannot be sent now: the slot is free for the next one.
    PublishNextQueued();
}

void MainFrame::MoveToPublished(CControlUI* item) {
    AppRecord* record = UnpublishedRecordOf(item);
    CContainerUI* bottom = List("bottomArea");
    if (!record || !bottom) return;
    const RECT from = item->GetPos();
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
    if (auto* button = As<CButtonUI>(ControlOf(placeholder, "detailBtn"))) button->SetNormalImage(picture);
    if (CControlUI* label = ControlOf(placeholder, "appTitle")) label->SetText(title);
    ShowControls(placeholder, {"downloadBtn", "moreBtn"}, false);
    ShowControls(placeholder, {"buildingMark"}, true);
    if (!bottom->Add(placeholder)) {
        delete placeholder;
        return;
    }
    // The count follows what the service lists; a placeholder changes it only when the built
    // app arrives.
    placeholder->SetVisible(true);
    m_pAnimItem = placeholder;
    m_sAnimText = title;
    m_sAnimImage = picture;
    m_flight.Start(FlightAnimation::Box{from.left, from.top, from.right, from.bottom});
    UpdateTimers();
}

std::string MainFrame::ChooseSaveFile(const std::string& defaultName) {
    std::vector<std::string> chosen = ShowFileDialog(AppFileSaveRequest(m_hWnd, defaultName));
    return chosen.empty() ? std::string() : chosen.front();
}

void MainFrame::DownloadApp(CControlUI* control) {
    if (!TakesListInput()) return;
    if (m_nDownloadCount > 0) {
        ShowMessageBox("待其他下载任务完成后才能继续下载！", "提示信息", MSGBOX_TYPE_OK, m_hWnd);
        return;
    }
    CControlUI* item = control ? control->GetParent() : nullptr;
    CContainerUI* bottom = List("bottomArea");
    if (!item || !bottom || bottom->GetItemIndex(item) < 0 || !item->GetTag()) return;
    // The dialog and the question are loops of their own, in which the item may go: it is
    // found again by its key after each.
    const WPARAM key = KeyOf(item);
    const std::string name = reinterpret_cast<PublishedAppRecord*>(item->GetTag())->Name();
    ++m_nDownloadCount;
    std::string path = ChooseSaveFile(name);
    if (path.empty() || !TakesListInput() || !ItemOf(key, "bottomArea")) {
        --m_nDownloadCount;
        return;
    }
    // An existing file is replaced only on an explicit yes, and only once the new one is whole.
    if (Exists(path) &&
        ShowMessageBox(name + "已存在，是否重新下载？", "提示信息", MSGBOX_TYPE_YESNO, m_hWnd) != MSGBOX_YES) {
        --m_nDownloadCount;
        return;
    }
    item = ItemOf(key, "bottomArea");
    auto* record = item ? reinterpret_cast<PublishedAppRecord*>(item->GetTag()) : nullptr;
    if (!record || !TakesListInput()) {
        --m_nDownloadCount;
        return;
    }
    ShowControls(item, {"downloadBtn", "moreBtn"}, false);
    ShowControls(item, {"downloadBox", "downloadingText"}, true);
    ResetBar(item, "downloadBar");
    auto* task = new CThreadDownload(m_hWnd, key, BarOf(item, "downloadBar"), record->downloadUrl, path + ".tmp");
    if (task->Start() != 0) {
        delete task;
        ShowControls(item, {"downloadBox", "downloadingText"}, false);
        ShowControls(item, {"downloadBtn", "moreBtn"}, true);
        --m_nDownloadCount;
        return;
    }
    m_tasks[task] = m_nGeneration;
    m_downloadNames[task] = name;
}

void MainFrame::OnDownloadDone(WPARAM itemKey, TaskThread* base) {
    auto* task = static_cast<CThreadDownload*>(base);
    TakeTask(task);
    std::string name;
    if (auto it = m_downloadNames.find(task); it != m_downloadNames.end()) {
        name = std::move(it->second);
        m_downloadNames.erase(it);
    }
    if (CControlUI* item = ItemOf(itemKey, "bottomArea")) {
        ShowControls(item, {"downloadBox", "downloadingText"}, false);
        ShowControls(item, {"downloadBtn", "moreBtn"}, true);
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
    else if (!name.empty()) Announce("「" + name + "」已下载");
    if (m_nDownloadCount > 0) --m_nDownloadCount;
}

void MainFrame::DeletePublishedApp(CControlUI* item) {
    m_bMoreMenuPending = false;
    // The menu names its item by address: only an item still in the list is read.
    CContainerUI* bottom = List("bottomArea");
    if (!TakesListInput() || !item || !bottom || bottom->GetItemIndex(item) < 0 || !item->GetTag()) return;
    const WPARAM key = KeyOf(item);
    // A deletion at the service cannot be undone: only an explicit yes goes on.
    if (ShowMessageBox("是否删除该应用？", "提示信息", MSGBOX_TYPE_YESNO, m_hWnd) != MSGBOX_YES) return;
    // The question was a loop of its own: the item is found again by its key.
    item = ItemOf(key, "bottomArea");
    auto* record = item ? reinterpret_cast<PublishedAppRecord*>(item->GetTag()) : nullptr;
    if (!record || !TakesListInput()) return;
    if (m_nDeleteCount >= 1) {
        ShowMessageBox("待其他删除任务完成后才能继续删除！", "提示信息", MSGBOX_TYPE_OK, m_hWnd);
        return;
    }
    ++m_nDeleteCount;
    auto* task = new CThreadDeleteApp(m_hWnd, key, record->deleteUrl);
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
    // An address the client refused itself has a text of its own; a service replying with
    // that code gets its code shown.
    const auto own = task && task->refusedAddress() ? NetTransport::ClientOutcome::RefusedAddress
                                                    : NetTransport::ClientOutcome::None;
    delete task;
    if (status == "0") {
        if (CControlUI* item = ItemOf(itemKey, "bottomArea")) {
            RemovePublishedItem(item);
            SetPublishedCount(m_nPublishedCount > 0 ? m_nPublishedCount - 1 : 0);
        }
    } else if (status == "-2") {
        ShowMessageBox(ServiceMessages::Deletion(status, own), "提示信息", MSGBOX_TYPE_OK, m_hWnd);
    } else {
        ShowMessageBox(ServiceMessages::Deletion(status, own), "错误信息", MSGBOX_TYPE_OK, m_hWnd);
    }
    if (m_nDeleteCount > 0) --m_nDeleteCount;
}

}  // namespace vell
