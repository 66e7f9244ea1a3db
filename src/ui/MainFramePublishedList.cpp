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

PublishedAppRecord* PublishedRecordOf(CControlUI* item) {
    return item ? reinterpret_cast<PublishedAppRecord*>(item->GetTag()) : nullptr;
}

void SetNormalImage(CControlUI* control, const std::string& image) {
    if (auto* button = As<CButtonUI>(control)) button->SetNormalImage(image);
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

RECT RectOf(const FlightAnimation::Box& box) { return RECT{box.left, box.top, box.right, box.bottom}; }

FlightAnimation::Box BoxOf(const RECT& rc) { return FlightAnimation::Box{rc.left, rc.top, rc.right, rc.bottom}; }

}  // namespace

bool MainFrame::IsPlaceholder(CControlUI* item) const {
    CControlUI* marker = ControlOf(item, "buildingMark");
    return marker && marker->IsVisible();
}

std::string MainFrame::DefaultPicture() const { return (ResourceFolder() / "Resource" / "bk.png").string(); }

void MainFrame::SetPublishedCount(int count) {
    m_nPublishedCount = count;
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
        if (PublishedAppRecord* record = PublishedRecordOf(item); record && !IsPlaceholder(item))
            ids.push_back(record->id);
    }
    m_refresh.LoadStarted();
    // The list key is the sign-in's number, so items of an earlier publisher are recognised.
    auto* task = new CThreadLoadPublishedApp(m_hWnd, m_nGeneration, m_sUserId, CThreadLoadPublishedApp::GetMaxId(ids));
    if (task->Start() != 0) {
        delete task;
        m_refresh.LoadNotStarted();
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
        CControlUI* title = ControlOf(item, "appTitle");
        if (IsPlaceholder(item) && title && title->GetText() == record->title) {
            RemovePublishedItem(item);
            break;
        }
    }
    CControlUI* item = NewItem("books_published.xml");
    if (!item) return;
    item->SetUserData("bottomArea");
    if (CControlUI* title = ControlOf(item, "appTitle")) title->SetText(record->title);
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
    // Only a build the publisher waits for since an upload of this run is news.
    if (auto awaited = m_awaitedBuilds.find({m_sUserId, record->title}); awaited != m_awaitedBuilds.end()) {
        m_awaitedBuilds.erase(awaited);
        Announce("「" + record->Name() + "」已生成，可以下载");
    }
    // The items behind the one that took the first placeholder's place are builds still awaited.
    m_refresh.AppListed(placeholderAt >= 0 ? list->GetCount() - placeholderAt - 1 : 0);
    SetPublishedCount(list->GetCount());
}

void MainFrame::OnAppListDone(TaskThread* task) {
    bool current = TakeTask(task);
    delete task;
    // A load started for an earlier publisher changes nothing for this one.
    if (!current || !m_bSignedIn) return;
    m_refresh.LoadDone();
    UpdateTimers();
    StartNextPictureLoad(nullptr);
}

void MainFrame::RefreshTick() {
    if (CControlUI* load = m_PaintManager.FindControl("onLoad")) load->SetVisible(false);
    if (m_refresh.state() == PublishedListRefresh::kOff) return;
    const PublishedListRefresh::TickResult tick = m_refresh.Tick(m_nDownloadCount != 0 || m_nDeleteCount != 0);
    if (tick.frame >= 0)
        if (CControlUI* load = m_PaintManager.FindControl("onLoad")) {
            load->SetBkImage("onLoad\\" + std::to_string(tick.frame) + ".png");
            load->SetVisible(true);
        }
    if (tick.startLoad) LoadPublishedApps();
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
    if (PublishedRecordOf(item)) SetNormalImage(ControlOf(item, "detailBtn"), path);
    StartNextPictureLoad(item);
}

void MainFrame::AnimationStep() {
    if (!m_flight.Flying()) {
        UpdateTimers();
        return;
    }
    CControlUI* container = m_PaintManager.FindControl("animationContainer");
    CContainerUI* list = List("bottomArea");
    bool itemAlive = list && m_pAnimItem && list->GetItemIndex(m_pAnimItem) >= 0;
    const FlightAnimation::Step step = m_flight.Tick(itemAlive, BoxOf(itemAlive ? m_pAnimItem->GetPos() : RECT{}));
    if (step.action == FlightAnimation::Action::Wait) return;
    if (step.action == FlightAnimation::Action::Launch) {
        if (container) {
            PlaceFloating(container, RectOf(m_flight.from()));
            // The picture only passes over the lists: clicks go to what lies beneath it.
            container->SetMouseEnabled(false);
            if (auto* box = As<CContainerUI>(container)) {
                box->SetMouseChildEnabled(false);
                for (int i = 0; i < box->GetCount(); ++i) box->GetItemAt(i)->SetMouseEnabled(false);
            }
        }
        SetNormalImage(m_PaintManager.FindSubControlByName(container, "flyingPicture"), m_sAnimImage);
        if (CControlUI* text = m_PaintManager.FindSubControlByName(container, "flyingTitle"))
            text->SetText(m_sAnimText);
    } else if (step.action == FlightAnimation::Action::Land) {
        if (container) container->SetVisible(false);
        if (itemAlive) m_pAnimItem->SetVisible(true);
        UpdateTimers();
        return;
    }
    if (container) {
        container->SetVisible(true);
        PlaceFloating(container, RectOf(step.at));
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
    bool refresh = m_bSignedIn && m_refresh.WantsTicks();
    if (refresh != m_bRefreshTimer) {
        if (refresh) vell::SetTimer(m_hWnd, kRefreshTimer, kRefreshPeriodMs);
        else vell::KillTimer(m_hWnd, kRefreshTimer);
        m_bRefreshTimer = refresh;
    }
    if (!refresh)
        if (CControlUI* load = m_PaintManager.FindControl("onLoad")) load->SetVisible(false);
    bool animate = m_flight.Flying();
    if (animate != m_bAnimationTimer) {
        if (animate) vell::SetTimer(m_hWnd, kAnimationTimer, kAnimationPeriodMs);
        else vell::KillTimer(m_hWnd, kAnimationTimer);
        m_bAnimationTimer = animate;
    }
}

}  // namespace vell
