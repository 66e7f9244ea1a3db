/*
 * Test helpers that give each client window test a private data root and a development service of
 * its own, then seed that service and the local SQLite store with accounts, apps and remembered
 * sign-ins. Data for the service is written while it is stopped, and the settings are pointed at
 * it again after each restart. Free functions drive the toolkit's windows with injected SDL input,
 * find windows and controls, and write PNG pictures and EPUB books from generated XML.
 * PublishingWindowTest adds locking of real books through the book-information and locking
 * threads, and waiting steps that poll the main window's two lists and its message boxes.
 */
#include "support/ui/UiTestKit.h"

#include <algorithm>
#include <fstream>

#include "app/FileDialogAnswers.h"
#include "app/Settings.h"
#include "platform/FileSystem.h"
#include "platform/Folders.h"
#include "platform/Image.h"
#include "platform/MessageQueue.h"
#include "service/NetTransport.h"
#include "service/ServiceUrls.h"
#include "store/LocalDatabase.h"
#include "support/platform/ZipWriter.h"
#include "toolkit/CButtonUI.h"
#include "toolkit/CContainerUI.h"
#include "toolkit/CPaintManagerUI.h"
#include "toolkit/InputInjection.h"
#include "toolkit/WindowApi.h"
#include "toolkit/WindowInspection.h"
#include "ui/CBookListWnd.h"
#include "ui/ContentProcessWnd.h"
#include "ui/MainFrame.h"
#include "ui/PictureWnd.h"

namespace vell::test {

// The order matters: the XDG variables must point into the temporary home before the service
// starts or any settings are used. serviceSwitches_ is read here, so a subclass sets it in its
// constructor, as PublishingWindowTest does.
void UiTest::SetUp() {
    home_ = std::make_unique<TempDir>();
    dataHome_ = std::make_unique<ScopedEnv>("XDG_DATA_HOME", (home_->path() / "data").string());
    configHome_ = std::make_unique<ScopedEnv>("XDG_CONFIG_HOME", (home_->path() / "config").string());
    // UseService needs the running service's base URL, so it follows the service's construction;
    // ResetQuit clears any quit request left over from an earlier test.
    service_ = std::make_unique<DevServiceProcess>(serviceSwitches_);
    UseService();
    ResetQuit();
}

// The quit request is cleared and the service stopped before the settings go back to defaults, so
// no later test inherits URLs of a service that is gone.
void UiTest::TearDown() {
    ResetQuit();
    service_.reset();
    SetCurrentSettings(Settings{});
}

// All three URLs come from the one base URL; the feedback URL is the base with "feedback"
// appended.
void UiTest::UseService() {
    Settings s;
    s.serviceBaseUrl = service_->baseUrl();
    s.homePageUrl = service_->baseUrl();
    s.feedbackUrl = service_->baseUrl() + "feedback";
    SetCurrentSettings(s);
}

// The checks use EXPECT, so a failed registration is reported but the call still returns whatever
// userId the transport holds.
std::string UiTest::RegisterAccount(const std::string& name, const std::string& password) {
    NetTransport transport;
    EXPECT_EQ(transport.SendCredentials(ServiceUrls::FromSettings().registration, name, password), 0);
    EXPECT_EQ(transport.signInStatus, "0");
    return transport.userId;
}

// Each pixel takes four bytes at (y * 72 + x) * 4. Rows 45 to 55 form the near-white band (250,
// 250, 250); every other pixel is (60 + hue, 140, 220 - hue / 2), so hue 40 gives (100, 140, 200).
void SavePicture(const std::filesystem::path& path, std::uint8_t hue) {
    // 72 x 72: a coloured square with a lighter band, so pictures tell apart in screenshots.
    std::vector<std::uint8_t> rgba(72 * 72 * 4);
    for (int y = 0; y < 72; ++y)
        for (int x = 0; x < 72; ++x) {
            std::uint8_t* p = &rgba[(y * 72 + x) * 4];
            bool band = y > 44 && y < 56;
            p[0] = static_cast<std::uint8_t>(band ? 250 : 60 + hue);
            p[1] = static_cast<std::uint8_t>(band ? 250 : 140);
            p[2] = static_cast<std::uint8_t>(band ? 250 : 220 - hue / 2);
            p[3] = 255;
        }
    Image(72, 72, std::move(rgba)).Save(path);
}

// The service is stopped first so that it reads the new folder and the appended apps.tsv row when
// it restarts. For id 3 and user "u", the row is "3, u, u_00003, name, app3.png, picture.png, 9,
// 0", separated by tabs.
void UiTest::AddPublishedApp(long long id, const std::string& userId, const std::string& name) {
    service_->Stop();
    auto folder = service_->dataDir() / "apps" / std::to_string(id);
    std::filesystem::create_directories(folder);
    // The cast wraps modulo 256, so id 7 gives hue 280 - 256 = 24.
    SavePicture(folder / "picture.png", static_cast<std::uint8_t>(40 * id));
    SaveFile(folder / "app.apk", "built app");
    std::ofstream apps(service_->dataDir() / "apps.tsv", std::ios::app);
    apps << id << '\t' << userId << '\t' << userId << "_0000" << id << '\t' << name << '\t' << "app" << id
         << ".png\tpicture.png\t9\t0\n";
    apps.close();
    // The base URL is read again because the restarted service may no longer be reachable at the
    // old one.
    service_->Restart();
    UseService();
}

// In a void function, a failed ASSERT_EQ returns at once, so nothing is written when the store
// cannot be opened. The table is created before the row is added.
void UiTest::StoreUser(const std::string& name, const std::string& password, const std::string& remember,
                       const std::string& autoLogin, const std::string& recent) {
    sqlite3* db = nullptr;
    ASSERT_EQ(OpenLocalDatabase(&db), 0);
    CreateUserTable(db);
    EXPECT_EQ(AddUser(db, name, password, remember, autoLogin, recent), 0);
    CloseLocalDatabase(db);
}

// The first column of each row is dropped, so the caller sees the stored fields without the row
// id.
std::vector<std::vector<std::string>> UiTest::StoredUsers() {
    sqlite3* db = nullptr;
    std::vector<DatabaseRow> rows;
    OpenLocalDatabase(&db);
    ListUsers(db, rows);
    CloseLocalDatabase(db);
    std::vector<std::vector<std::string>> users;
    for (auto& row : rows) users.emplace_back(row.begin() + 1, row.end());
    return users;
}

// The stored row's folder string ends in "/", and the picture path points into the same folder.
// The picture hue is the name length times 7, so "abc" gives 21.
std::filesystem::path UiTest::StoreApp(const std::string& userId, const std::string& contentId,
                                       const std::string& name) {
    auto folder = DataFolder("books") / contentId;
    std::filesystem::create_directories(folder);
    SaveFile(folder / "ebooks.xml", "manifest");
    SavePicture(folder / "picture.png", static_cast<std::uint8_t>(name.size() * 7));
    sqlite3* db = nullptr;
    EXPECT_EQ(OpenLocalDatabase(&db), 0);
    CreateAppTable(db);
    AppRow row{contentId, name, "6", "3", (folder / "picture.png").string(), folder.string() + "/", "00", userId};
    EXPECT_EQ(AddApp(db, row), 0);
    CloseLocalDatabase(db);
    return folder;
}

int UiTest::CountApps(const std::string& userId) {
    sqlite3* db = nullptr;
    std::vector<DatabaseRow> rows;
    OpenLocalDatabase(&db);
    ListApps(db, userId, rows);
    CloseLocalDatabase(db);
    return static_cast<int>(rows.size());
}

// The show order is walked from its end, so the most recently shown match wins. A window counts as
// visible only if it and every parent up its WS_CHILD chain are visible; the walk stops at the
// first window without WS_CHILD.
HWND FindWindowOfClass(const std::string& className) {
    auto windows = ListWindowsByShowOrder();
    for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
        if (GetWindowClassName(*it) != className) continue;
        bool visible = true;
        for (HWND h = *it; h && visible; h = (GetWindowStyle(h) & WS_CHILD) ? GetParent(h) : nullptr)
            visible = IsWindowVisible(h);
        if (visible) return *it;
    }
    return nullptr;
}

CControlUI* Control(HWND hwnd, const std::string& name) { return hwnd ? FindControlIn(hwnd, name) : nullptr; }

// A control with no manager, or a window without an SDL window, fails the test. The click lands at
// the control's centre in its paint window.
void ClickControl(CControlUI* control) {
    HWND hwnd = control && control->GetManager() ? control->GetManager()->GetPaintWindow() : nullptr;
    ASSERT_TRUE(hwnd && InputInjection::HasSdlWindow(hwnd)) << "no window for the control";
    InputInjection::Click(hwnd, CentreOf(control));
}

void PressKey(HWND hwnd, SDL_Keycode key, Uint16 modifiers) { InputInjection::KeyPress(hwnd, key, modifiers); }

// After focus moves, Ctrl+A selects all the existing text, so the typed text replaces it instead
// of being appended.
void TypeInto(CControlUI* edit, const std::string& text) {
    ClickControl(edit);
    // The click must move the focus first: a focus change turns text input off and on, which
    // drops text events still waiting.
    CPaintManagerUI::ProcessPendingMessages();
    HWND hwnd = edit->GetManager()->GetPaintWindow();
    PressKey(hwnd, SDLK_a, KMOD_LCTRL);
    InputInjection::Text(hwnd, text);
}

// "<missing>" tells an absent control apart from one whose text is empty.
std::string TextOf(HWND hwnd, const std::string& name) {
    CControlUI* c = Control(hwnd, name);
    return c ? c->GetText() : "<missing>";
}

// The quit request is cleared after the loop returns, so the next loop does not end at once.
void RunUntilQuit() {
    CPaintManagerUI::MessageLoop();
    ResetQuit();
}

// Every pixel gets the same colour; hue 90 gives (90, 165, 145, 255). The size_t cast makes width
// * height * 4 multiply in size_t rather than int.
void SaveImage(const std::filesystem::path& path, int width, int height, std::uint8_t hue) {
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(width) * height * 4);
    for (std::size_t i = 0; i < rgba.size(); i += 4) {
        rgba[i] = hue;
        rgba[i + 1] = static_cast<std::uint8_t>(255 - hue);
        rgba[i + 2] = static_cast<std::uint8_t>(hue / 2 + 100);
        rgba[i + 3] = 255;
    }
    std::filesystem::create_directories(path.parent_path());
    ASSERT_TRUE(Image(width, height, std::move(rgba)).Save(path)) << path;
}

// Title "书" and chapter 2 give the name "书 第2章", which is used as the title, the heading and the
// body text.
std::string TestChapterText(const std::string& title, int chapter) {
    std::string name = title + " 第" + std::to_string(chapter) + "章";
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>" +
           name + "</title></head><body><h1>" + name + "</h1><p>正文：" + name + "。</p></body></html>\n";
}

// Chapter 2 gives "OEBPS/ch2.xhtml", which matches the href "ch2.xhtml" that WriteTestBook lists
// relative to OEBPS/content.opf.
std::string TestChapterPath(int chapter) { return "OEBPS/ch" + std::to_string(chapter) + ".xhtml"; }

// Entries go into the ZIP in vector order, so mimetype comes first, as EPUB requires. The
// container points at OEBPS/content.opf.
void WriteTestBook(const std::filesystem::path& path, const TestBook& book) {
    std::vector<ZipEntry> entries = {{"mimetype", "application/epub+zip", true},
                                     {"META-INF/container.xml", ContainerXml("OEBPS/content.opf")}};
    std::string manifest = "<item id=\"ncx\" href=\"toc.ncx\" media-type=\"application/x-dtbncx+xml\"/>\n";
    std::string spine, nav;
    // Each chapter i adds a manifest item, a spine itemref and a navPoint with playOrder i, all
    // using the same id "ch<i>". With zero chapters the spine and navMap are empty.
    for (int i = 1; i <= book.chapters; ++i) {
        std::string id = "ch" + std::to_string(i);
        manifest += "<item id=\"" + id + "\" href=\"" + id + ".xhtml\" media-type=\"application/xhtml+xml\"/>\n";
        spine += "<itemref idref=\"" + id + "\"/>\n";
        nav += "<navPoint id=\"np" + std::to_string(i) + "\" playOrder=\"" + std::to_string(i) + "\"><navLabel><text>" +
               book.title + " 第" + std::to_string(i) + "章</text></navLabel><content src=\"" + id +
               ".xhtml\"/></navPoint>\n";
        entries.push_back({TestChapterPath(i), TestChapterText(book.title, i)});
    }
    std::string coverMeta;
    // A cover is added only when coverWidth is positive. The PNG is written in a scratch folder,
    // read back into the archive, listed in the manifest and named by the cover meta tag.
    if (book.coverWidth > 0) {
        TempDir scratch;
        SaveImage(scratch / "cover.png", book.coverWidth, book.coverHeight, 150);
        entries.push_back({"OEBPS/images/cover.png", *LoadFile(scratch / "cover.png")});
        manifest += "<item id=\"cover-image\" href=\"images/cover.png\" media-type=\"image/png\"/>\n";
        coverMeta = "<meta name=\"cover\" content=\"cover-image\"/>\n";
    }
    // content.opf is assembled last because it needs the finished manifest, spine and cover meta
    // strings.
    entries.push_back({"OEBPS/content.opf",
                       "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<package xmlns=\"http://www.idpf.org/2007/opf\" "
                       "version=\"2.0\" unique-identifier=\"bookid\">\n<metadata "
                       "xmlns:dc=\"http://purl.org/dc/elements/1.1/\">\n<dc:title>" +
                           book.title + "</dc:title>\n<dc:creator>" + book.author +
                           "</dc:creator>\n<dc:identifier id=\"bookid\">urn:uuid:test</dc:identifier>\n" + coverMeta +
                           "</metadata>\n<manifest>\n" + manifest + "</manifest>\n<spine toc=\"ncx\">\n" + spine +
                           "</spine>\n</package>\n"});
    entries.push_back(
        {"OEBPS/toc.ncx",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ncx xmlns=\"http://www.daisy.org/z3986/2005/ncx/\" "
         "version=\"2005-1\">\n<head/>\n<docTitle><text>" +
             book.title + "</text></docTitle>\n<navMap>\n" + nav + "</navMap>\n</ncx>\n"});
    std::filesystem::create_directories(path.parent_path());
    WriteZip(path, entries);
}

// The pointer is moved to the client centre before the drop, so the drop arrives where the pointer
// is.
void DropOn(HWND target, const std::vector<std::string>& paths) {
    RECT client;
    ASSERT_TRUE(GetClientRect(target, &client));
    ASSERT_TRUE(InputInjection::HasSdlWindow(target));
    InputInjection::Move(target, POINT{client.Width() / 2, client.Height() / 2});
    InputInjection::Drop(target, paths);
}

// The loop polls every 10 ms, up to 500 times, so it gives up after about five seconds. An empty
// list returns true at once.
bool GoneSoon(const std::vector<std::string>& paths) {
    for (int wait = 0; wait < 500; ++wait) {
        if (std::none_of(paths.begin(), paths.end(), [](const std::string& p) { return Exists(p); })) return true;
        SDL_Delay(10);
    }
    return false;
}

CWindowWnd* WindowObjectOf(HWND hwnd) { return GetWindowObject(hwnd); }

}  // namespace vell::test

#include "app/MessageNumbers.h"
#include "book/CThreadLockBookList.h"
#include "book/RepackFolder.h"
#include "book/ThreadGetBookInfo.h"
#include "support/platform/MessageSink.h"

namespace vell::test {

// The switches must be set here because UiTest::SetUp reads them when it starts the service; the
// service receives "--build-delay-ms 200".
PublishingWindowTest::PublishingWindowTest() { serviceSwitches_ = {"--build-delay-ms", std::to_string(kBuildDelayMs)}; }

// Hue 90 gives files app90.epub and app90.png. The book has three chapters and no cover. The
// book-information thread must finish and succeed before its records, unpack folders and root-file
// paths fill the lock request, which sets chapter 1 free.
PublishingWindowTest::LockedApp PublishingWindowTest::LockApp(const std::string& name, std::uint8_t hue) {
    const std::string stem = "app" + std::to_string(hue);
    auto book = File(stem + ".epub");
    WriteTestBook(book, TestBook{name + "之书", "测试作者", 3, 0, 0});
    auto picture = File(stem + ".png");
    SavePicture(picture, hue);
    MessageSink sink;
    auto reader = std::make_unique<ThreadGetBookInfo>(sink.hwnd(), nullptr);
    reader->SetBookPaths({book.string()});
    EXPECT_EQ(reader->Start(), 0);
    EXPECT_TRUE(sink.WaitFor(WM_BOOKINFO_DONE));
    EXPECT_TRUE(reader->Success());
    LockRequest request;
    request.userId = userId_;
    request.name = name;
    request.price = "3";
    request.presentationNum = "2";
    request.picturePath = picture.string();
    request.books = reader->Records();
    request.unpackFolders = reader->UnpackFolders();
    request.rootfilePaths = reader->RootfilePaths();
    request.freeChapters = {1};
    // The information reader is destroyed before the locking thread starts.
    reader.reset();
    // Both threads report to the same sink window; each wait checks for its own completion
    // message.
    CThreadLockBookList locker(sink.hwnd(), std::move(request));
    EXPECT_EQ(locker.Start(), 0);
    EXPECT_TRUE(sink.WaitFor(WM_LOCK_DONE));
    const LockResult& result = locker.Result();
    EXPECT_EQ(result.status, 0) << result.error;
    return {result.contentId, result.appFolder};
}

// The size falls back to 0 when the packed file's size cannot be read.
std::uint64_t PublishingWindowTest::PackedSize(const std::filesystem::path& folder) {
    TempDir scratch;
    EXPECT_EQ(RepackFolder(scratch / "packed.zip", folder), 0);
    return FileSize(scratch / "packed.zip").value_or(0);
}

// Ids are the 1-based positions in names, and hues run 40, 80, and so on. Each app file holds
// "built app <id>", so the files differ from one another.
void PublishingWindowTest::AddBuiltApps(const std::vector<std::string>& names) {
    // One restart for all: a stop that follows a start closely can wait for the kill.
    service_->Stop();
    std::ofstream apps(service_->dataDir() / "apps.tsv", std::ios::app);
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string id = std::to_string(i + 1);
        auto folder = service_->dataDir() / "apps" / id;
        std::filesystem::create_directories(folder);
        SavePicture(folder / "picture.png", static_cast<std::uint8_t>(40 * (i + 1)));
        SaveFile(folder / "app.apk", "built app " + id);
        apps << id << '\t' << userId_ << '\t' << userId_ << "_0000" << id << '\t' << names[i] << "\tapp" << id
             << ".png\tpicture.png\t11\t0\n";
    }
    apps.close();
    service_->Restart();
    UseService();
}

// This is the app file that AddBuiltApps writes for that id.
std::filesystem::path PublishingWindowTest::AppFile(int id) const {
    return service_->dataDir() / "apps" / std::to_string(id) / "app.apk";
}

// The step stores the window it finds in main_ as a side effect.
PublishingWindowTest::Step PublishingWindowTest::WaitMain() {
    return [this] { return (main_ = FindWindowOfClass(MainFrame::kClassName)) != nullptr; };
}

// The step waits both for the count and for the end of loading, so an intermediate count seen
// during a load does not end the wait early.
PublishingWindowTest::Step PublishingWindowTest::WaitPublished(int count) {
    return [this, count] {
        CContainerUI* list = MainList("bottomArea");
        return list && list->GetCount() == count && !frame_->IsLoadingPublished();
    };
}

// A caption mismatch is recorded as a failure but still returns true, so the script moves on
// instead of waiting forever.
PublishingWindowTest::Step PublishingWindowTest::WaitBox(const std::string& text, const std::string& caption) {
    return [this, text, caption] {
        box_ = FindWindowOfClass("VellMsgBox");
        if (!box_ || TextOf(box_, "msg") != text) return false;
        if (!caption.empty()) {
            EXPECT_EQ(TextOf(box_, "caption"), caption) << text;
        }
        return true;
    };
}

PublishingWindowTest::Step PublishingWindowTest::WaitNoBox() {
    return [] { return !BoxShowing(); };
}

CControlUI* PublishingWindowTest::ItemChild(const char* list, int item, int child) const {
    CContainerUI* items = MainList(list);
    CContainerUI* entry = items ? AsContainer(items->GetItemAt(item)) : nullptr;
    return entry ? entry->GetItemAt(child) : nullptr;
}

// Children that are absent also show '-', so "01-3----" means that only children 0, 1 and 3 exist
// and are visible.
std::string PublishingWindowTest::Shown(const char* list, int item) const {
    std::string shown;
    for (int i = 0; i < 8; ++i) {
        CControlUI* child = ItemChild(list, item, i);
        shown += child && child->IsVisible() ? static_cast<char>('0' + i) : '-';
    }
    return shown;
}

// Only child 1 of each item is compared, and the first item that matches wins.
int PublishingWindowTest::ItemNamed(const char* list, const std::string& name) const {
    CContainerUI* items = MainList(list);
    for (int i = 0; items && i < items->GetCount(); ++i)
        if (CControlUI* label = ItemChild(list, i, 1); label && label->GetText() == "{b}" + name + "{/b}") return i;
    return -1;
}

// The search resumes after each match, so matches never overlap: "aa" in "aaaa" counts 2.
std::size_t PublishingWindowTest::LogCount(const std::string& text) const {
    const std::string log = service_->log();
    std::size_t count = 0;
    for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + text.size())) ++count;
    return count;
}

}  // namespace vell::test

namespace vell::test {

// The lookup searches only inside the chosen item, so a name that repeats across items resolves to
// that item's control; a missing list or item gives nullptr.
CControlUI* ItemControl(HWND window, const std::string& list, int item, const std::string& name) {
    auto* items = As<CContainerUI>(Control(window, list));
    auto* entry = As<CContainerUI>(items ? items->GetItemAt(item) : nullptr);
    return entry ? entry->FindSubControl(name) : nullptr;
}

}  // namespace vell::test
