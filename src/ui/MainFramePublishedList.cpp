// The lower list of the main window: loading and refreshing the published apps, their
// pictures one after the other, the flying picture of a freshly published app, and the
// more-options menu.
#include "MainFrame.h"

#include <algorithm>

#include "app/TaskThread.h"
#include "platform/Folders.h"
#include "platform/MessageQueue.h"
#include "service/CThreadLoadOneImg.h"
#include "service/CThreadLoadPublishedApp.h"
#include "service/PublishedAppRecord.h"
#include "toolkit/CButtonUI.h"
#include "toolkit/CContainerUI.h"
#include "toolkit/WindowApi.h"

namespace vell {

namespace {

CControlUI* ChildOf(CControlUI* item, int index) {
    auto* container = As<CContainerUI>(item);
    return container ? container->GetItemAt(index) : nullptr;
}

PublishedAppRecord* PublishedRecordOf(CControlUI* item) {
    return item ? reinterpret_cast<PublishedAppRecord*>(item->GetTag()) : nullptr;
}

void SetNormalImage(CControlUI* control, const std::string& image) {
    if (auto* button = As<CButtonUI>(control))
        button->SetNormalImage(image);
}

// Puts a floating control at a window position; the position is kept relative to its parent,
// so the next layout keeps it there.
void PlaceFloating(CControlUI* control, const RECT& rc) {
    CControlUI* parent = control->GetParent();
    RECT origin = parent ? parent->GetPos() : RECT{};
    control->SetFixedXY(SIZE{rc.left - origin.left, rc.top - origin.top});
    control->SetFixedWidth(rc.Width());
    control->SetFixedHeight(rc.Height());
    control->SetPos(rc);
}

}  // namespace

bool MainFrame::IsPlaceholder(CControlUI* item) const {
    CControlUI* marker = ChildOf(item, 7);
    return marker && marker->IsVisible();
}

std::string MainFrame::DefaultPicture() const { return (ResourceFolder() / "Resource" / "bk.png").string(); }

void MainFrame::SetPublishedCount(int count) {
    if (CControlUI* label = m_PaintManager.FindControl("publishedNum"))
        label->SetText(std::to_string(count) + "个应用程序");
}

void MainFrame::RemovePublishedItem(CControlUI* item) {
    CContainerUI* list = List("bottomArea");
    if (!list || !item) return;
    ForgetItem(item);
    delete PublishedRecordOf(item);
    item->SetTag(0);
    list->Remove(item);
}

void MainFrame::LoadPublishedApps() {
    CContainerUI* list = List("bottomArea");
    std::vector<int> ids;
    for (int i = 0; list && i < list->GetCount(); ++i) {
        CControlUI* item = list->GetItemAt(i);
        if (PublishedAppRecord* record = PublishedRecordOf(item); record && !IsPlaceholder(item)) ids.push_back(record->id);
    }
    m_bLoadingPublished = true;
    // The list key is the sign-in's number, so items of an earlier publisher are recognised.
    auto* task = new CThreadLoadPublishedApp(m_hWnd, m_nGeneration, m_sUserId, CThreadLoadPublishedApp::GetMaxId(ids));
    if (task->Start() != 0) {
        delete task;
        m_bLoadingPublished = false;
        return;
    }
    m_tasks[task] = m_nGeneration;
}

void MainFrame::OnAppListItem(WPARAM listKey, PublishedAppRecord* record) {
    std::unique_ptr<PublishedAppRecord> owned(record);
    CContainerUI* list = List("bottomArea");
    if (!record || !list || listKey != m_nGeneration || !m_bSignedIn) return;
    for (int i = 0; i < list->GetCount(); ++i) {
        CControlUI* item = list->GetItemAt(i);
        CControlUI* title = ChildOf(item, 1);
        if (IsPlaceholder(item) && title && title->GetText() == record->title) {
            RemovePublishedItem(item);
            break;
        }
    }
    CControlUI* item = NewItem("books_published.xml");
    if (!item) return;
    item->SetUserData("bottomArea");
    if (CControlUI* title = ChildOf(item, 1)) title->SetText(record->title);
    int placeholderAt = -1;
    for (int i = 0; i < list->GetCount(); ++i)
        if (IsPlaceholder(list->GetItemAt(i))) {
            placeholderAt = i;
            break;
        }
    bool added = placeholderAt >= 0 ? list->AddAt(item, placeholderAt) : list->Add(item);
    if (!added) {
        delete item;
        return;
    }
    item->SetTag(reinterpret_cast<UINT_PTR>(owned.release()));
    KeyOf(item);
    if (m_nPendingBuilds > 0) --m_nPendingBuilds;
    if (m_nPendingBuilds == 0 && placeholderAt >= 0) {
        int behind = list->GetCount() - placeholderAt - 1;
        if (behind > 0) m_nPendingBuilds = behind;
    }
    SetPublishedCount(list->GetCount());
}

void MainFrame::OnAppListDone(TaskThread* task) {
    bool current = TakeTask(task);
    delete task;
    // A load started for an earlier publisher changes nothing for this one.
    if (!current || !m_bSignedIn) return;
    m_nRefreshTicks = 0;
    m_bLoadingPublished = false;
    m_nRefreshState = m_nPendingBuilds > 0 ? 2 : 1;
    UpdateTimers();
    StartNextPictureLoad(nullptr);
}

void MainFrame::RefreshTick() {
    if (CControlUI* load = m_PaintManager.FindControl("onLoad")) load->SetVisible(false);
    if (m_nRefreshState == 0) return;
    if (m_nRefreshState == 2) {
        if (m_nRefreshTicks >= 20) {
            m_nRefreshState = 3;
            m_nRefreshTicks = 0;
        }
        ++m_nRefreshTicks;
    }
    if (m_nRefreshState == 3) {
        if (CControlUI* load = m_PaintManager.FindControl("onLoad")) {
            load->SetBkImage("onLoad\\" + std::to_string(m_nLoadFrame) + ".png");
            load->SetVisible(true);
        }
        m_nLoadFrame = m_nLoadFrame > 7 ? 1 : m_nLoadFrame + 1;
        if (m_nDownloadCount == 0 && m_nDeleteCount == 0 && !m_bLoadingPublished) LoadPublishedApps();
    }
    UpdateTimers();
}

void MainFrame::StartNextPictureLoad(CControlUI* previous) {
    CContainerUI* list = List("bottomArea");
    if (!list || list->GetCount() == 0) return;
    CControlUI* item = nullptr;
    if (!previous) {
        item = list->GetItemAt(0);
    } else {
        int index = list->GetItemIndex(previous);
        if (index < 0 || index + 1 >= list->GetCount()) return;
        item = list->GetItemAt(index + 1);
    }
    PublishedAppRecord* record = PublishedRecordOf(item);
    WPARAM key = KeyOf(item);
    // The task gets copies of what it reads; the item itself stays on this thread.
    auto* task = new CThreadLoadOneImg(m_hWnd, key, record != nullptr, record ? record->pictureName : std::string(),
                                       record ? record->pictureUrl : std::string());
    if (task->Start() != 0) {
        delete task;
        return;
    }
    m_tasks[task] = m_nGeneration;
}

void MainFrame::OnPictureDone(TaskThread* base) {
    auto* task = static_cast<CThreadLoadOneImg*>(base);
    bool current = TakeTask(task);
    if (!task) return;
    const std::string path = task->picturePath().empty() ? DefaultPicture() : task->picturePath().string();
    WPARAM key = task->itemKey();
    delete task;
    if (!current || !m_bSignedIn) return;
    CContainerUI* list = List("bottomArea");
    CControlUI* item = ItemOf(key, "bottomArea");
    if (!list || !item) {
        StartNextPictureLoad(nullptr);
        return;
    }
    if (PublishedRecordOf(item)) SetNormalImage(ChildOf(item, 0), path);
    StartNextPictureLoad(item);
}

void MainFrame::AnimationStep() {
    if (m_nAnimStep == 0) {
        UpdateTimers();
        return;
    }
    CControlUI* container = m_PaintManager.FindControl("animationContainer");
    CContainerUI* list = List("bottomArea");
    bool itemAlive = list && m_pAnimItem && list->GetItemIndex(m_pAnimItem) >= 0;
    if (m_nAnimStep == 1) {
        // The placeholder gets its place at the next layout; the flight starts once it has one.
        if (itemAlive && m_pAnimItem->GetPos().IsEmpty()) return;
        if (container) {
            PlaceFloating(container, m_animFrom);
            // The picture only passes over the lists: clicks go to what lies beneath it.
            container->SetMouseEnabled(false);
            if (auto* box = As<CContainerUI>(container)) {
                box->SetMouseChildEnabled(false);
                for (int i = 0; i < box->GetCount(); ++i) box->GetItemAt(i)->SetMouseEnabled(false);
            }
        }
        if (itemAlive) m_animTo = m_pAnimItem->GetPos();
        SetNormalImage(ChildOf(container, 0), m_sAnimImage);
        if (CControlUI* text = ChildOf(container, 1)) text->SetText(m_sAnimText);
    } else if (m_nAnimStep >= m_nAnimSteps) {
        m_nAnimStep = 0;
        if (container) container->SetVisible(false);
        if (itemAlive) m_pAnimItem->SetVisible(true);
        UpdateTimers();
        return;
    }
    ++m_nAnimStep;
    if (container) {
        container->SetVisible(true);
        int left = m_animFrom.left + ((m_animTo.left - m_animFrom.left) / m_nAnimSteps) * m_nAnimStep;
        int top = m_animFrom.top + ((m_animTo.top - m_animFrom.top) / m_nAnimSteps) * m_nAnimStep;
        PlaceFloating(container, RECT{left, top, left + 102, top + 138});
    }
}

void MainFrame::ShowMoreOptions(CControlUI* moreButton) {
    CControlUI* menu = m_PaintManager.FindControl("moreOptions");
    CControlUI* item = moreButton ? moreButton->GetParent() : nullptr;
    if (!menu || !item) return;
    menu->SetTag(reinterpret_cast<UINT_PTR>(item));
    menu->SetVisible(true);
    // The menu hangs below the item's right edge at its own size, and never past the list's
    // right edge: items of the last columns open it further left.
    RECT r = item->GetPos();
    int width = menu->GetFixedWidth() > 0 ? menu->GetFixedWidth() : 60;
    int height = menu->GetFixedHeight() > 0 ? menu->GetFixedHeight() : 45;
    RECT placed{r.right - width / 2, r.bottom - 7, r.right - width / 2 + width, r.bottom - 7 + height};
    if (CContainerUI* list = List("bottomArea"); list && placed.right > list->GetPos().right) {
        placed.right = list->GetPos().right;
        placed.left = placed.right - width;
    }
    PlaceFloating(menu, placed);
}

void MainFrame::OnPublishedClick(CControlUI* sender) {
    const std::string name = sender->GetName();
    if (name == "downloadBtn") DownloadApp(sender);
    else if (name == "moreBtn") ShowMoreOptions(sender);
}

void MainFrame::UpdateTimers() {
    // An idle window has no timer running: the refresh timer only while a refresh waits or
    // runs, the animation timer only while a picture flies.
    bool refresh = m_bSignedIn && (m_nRefreshState == 2 || m_nRefreshState == 3);
    if (refresh != m_bRefreshTimer) {
        if (refresh) vell::SetTimer(m_hWnd, kRefreshTimer, kRefreshPeriodMs);
        else vell::KillTimer(m_hWnd, kRefreshTimer);
        m_bRefreshTimer = refresh;
    }
    if (!refresh)
        if (CControlUI* load = m_PaintManager.FindControl("onLoad")) load->SetVisible(false);
    bool animate = m_nAnimStep != 0;
    if (animate != m_bAnimationTimer) {
        if (animate) vell::SetTimer(m_hWnd, kAnimationTimer, kAnimationPeriodMs);
        else vell::KillTimer(m_hWnd, kAnimationTimer);
        m_bAnimationTimer = animate;
    }
}

}  // namespace vell
