/*
 * Gives each window test a fresh temporary home, with the XDG data and config variables pointing
 * inside it, and a development service process of its own; the current settings point at that
 * service. TearDown stops the service and puts default settings back. Fixture helpers seed the
 * service's data folder, which means a stop and restart for published apps, and the local sqlite
 * database of sign-ins and apps. Free functions find windows and controls and push SDL mouse, key
 * and text events, which take effect once the message loop runs, through ProcessPendingMessages or
 * RunUntilQuit.
 */
#include "UiTestKit.h"

#include <cstring>
#include <fstream>

#include "app/Settings.h"
#include "platform/FileSystem.h"
#include "platform/Folders.h"
#include "platform/Image.h"
#include "platform/MessageQueue.h"
#include "service/NetTransport.h"
#include "service/ServiceUrls.h"
#include "store/LocalDatabase.h"
#include "toolkit/CPaintManagerUI.h"
#include "toolkit/WindowApi.h"

namespace vell::test {

void UiTest::SetUp() {
    home_ = std::make_unique<TempDir>();
    // Set before the service starts or any database opens, so folders derived from these variables
    // fall inside the temporary home.
    dataHome_ = std::make_unique<ScopedEnv>("XDG_DATA_HOME", (home_->path() / "data").string());
    configHome_ = std::make_unique<ScopedEnv>("XDG_CONFIG_HOME", (home_->path() / "config").string());
    // serviceSwitches_ is read here, so a test must fill it before SetUp runs, for example in its
    // constructor.
    service_ = std::make_unique<DevServiceProcess>(serviceSwitches_);
    UseService();
    // Clears any quit request left over, so the first RunUntilQuit does not return at once.
    ResetQuit();
}

void UiTest::TearDown() {
    ResetQuit();
    service_.reset();
    // Default settings, so no later test inherits this service's URLs.
    SetCurrentSettings(Settings{});
}

void UiTest::UseService() {
    Settings s;
    s.serviceBaseUrl = service_->baseUrl();
    s.homePageUrl = service_->baseUrl();
    s.feedbackUrl = service_->baseUrl() + "feedback";
    SetCurrentSettings(s);
}

std::string UiTest::RegisterAccount(const std::string& name, const std::string& password) {
    NetTransport transport;
    // EXPECT failures do not stop the test, so the user id is returned even when registration
    // failed.
    EXPECT_EQ(transport.SendCredentials(ServiceUrls::FromSettings().registration, name, password), 0);
    EXPECT_EQ(transport.signInStatus, "0");
    return transport.userId;
}

void SavePicture(const std::filesystem::path& path, std::uint8_t hue) {
    // 72 x 72: a coloured square with a lighter band, so pictures tell apart in screenshots.
    std::vector<std::uint8_t> rgba(72 * 72 * 4);
    for (int y = 0; y < 72; ++y)
        for (int x = 0; x < 72; ++x) {
            // Rows are laid out one after another, 4 bytes per pixel: x 3, y 1 gives offset (72 +
            // 3) * 4 = 300.
            std::uint8_t* p = &rgba[(y * 72 + x) * 4];
            // Rows 45 to 55, eleven in all, form the near-white band.
            bool band = y > 44 && y < 56;
            // Hue raises red and lowers blue: hue 40 gives 100, 140, 200.
            p[0] = static_cast<std::uint8_t>(band ? 250 : 60 + hue);
            p[1] = static_cast<std::uint8_t>(band ? 250 : 140);
            p[2] = static_cast<std::uint8_t>(band ? 250 : 220 - hue / 2);
            p[3] = 255;
        }
    Image(72, 72, std::move(rgba)).Save(path);
}

void UiTest::AddPublishedApp(long long id, const std::string& userId, const std::string& name) {
    // The service is stopped while its data files change and restarted so it reads them; the
    // restart can move its port, hence UseService.
    service_->Stop();
    auto folder = service_->dataDir() / "apps" / std::to_string(id);
    std::filesystem::create_directories(folder);
    // The product wraps to 8 bits: id 1 gives 40, id 7 gives 280 - 256 = 24.
    SavePicture(folder / "picture.png", static_cast<std::uint8_t>(40 * id));
    SaveFile(folder / "app.apk", "built app");
    std::ofstream apps(service_->dataDir() / "apps.tsv", std::ios::app);
    // For id 3 and user "u" the tab-separated row reads 3, u, u_00003, the name, app3.png,
    // picture.png, 9, 0.
    apps << id << '\t' << userId << '\t' << userId << "_0000" << id << '\t' << name << '\t' << "app" << id
         << ".png\tpicture.png\t9\t0\n";
    apps.close();
    service_->Restart();
    UseService();
}

void UiTest::StoreUser(const std::string& name, const std::string& password, const std::string& remember,
                       const std::string& autoLogin, const std::string& recent) {
    sqlite3* db = nullptr;
    // ASSERT_EQ only returns from this function; the test goes on.
    ASSERT_EQ(OpenLocalDatabase(&db), 0);
    CreateUserTable(db);
    EXPECT_EQ(AddUser(db, name, password, remember, autoLogin, recent), 0);
    CloseLocalDatabase(db);
}

std::vector<std::vector<std::string>> UiTest::StoredUsers() {
    sqlite3* db = nullptr;
    std::vector<DatabaseRow> rows;
    OpenLocalDatabase(&db);
    ListUsers(db, rows);
    CloseLocalDatabase(db);
    std::vector<std::vector<std::string>> users;
    // Drops each row's first column, the id.
    for (auto& row : rows) users.emplace_back(row.begin() + 1, row.end());
    return users;
}

std::filesystem::path UiTest::StoreApp(const std::string& userId, const std::string& contentId,
                                       const std::string& name) {
    auto folder = DataFolder("books") / contentId;
    std::filesystem::create_directories(folder);
    SaveFile(folder / "ebooks.xml", "manifest");
    // Hue follows the name's length: "Atlas" gives 5 * 7 = 35.
    SavePicture(folder / "picture.png", static_cast<std::uint8_t>(name.size() * 7));
    sqlite3* db = nullptr;
    EXPECT_EQ(OpenLocalDatabase(&db), 0);
    CreateAppTable(db);
    // The folder path is stored with a trailing slash, beside the full picture path.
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

HWND FindWindowOfClass(const std::string& className) {
    auto windows = ListWindowsByShowOrder();
    // Walks from the end of the show order, so the most recently shown match wins.
    for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
        if (GetWindowClassName(*it) != className) continue;
        bool visible = true;
        // Climbs from the candidate through its parents while each is a child window, ending after
        // the first non-child; any hidden one on the way rules the candidate out.
        for (HWND h = *it; h && visible; h = (GetWindowStyle(h) & WS_CHILD) ? GetParent(h) : nullptr)
            visible = IsWindowVisible(h);
        if (visible) return *it;
    }
    return nullptr;
}

// A null window gives a null control, so Control(FindWindowOfClass(...), ...) needs no check in
// between.
CControlUI* Control(HWND hwnd, const std::string& name) { return hwnd ? FindControlIn(hwnd, name) : nullptr; }

namespace {

// The window a control lives in, and its centre in the client co-ordinates of that window's
// top-level window, as SDL events carry them.
bool CentreInTopLevel(CControlUI* control, Uint32& windowId, int& x, int& y) {
    // A control with no manager has no window to aim at.
    if (!control || !control->GetManager()) return false;
    HWND hwnd = control->GetManager()->GetPaintWindow();
    POINT pt = CentreOf(control);
    ClientToScreen(hwnd, &pt);
    HWND top = GetTopLevelWindow(hwnd);
    RECT rc;
    GetWindowRect(top, &rc);
    windowId = GetSdlWindowId(hwnd);
    // Screen point minus the top-level window's rectangle: point 530, 420 with the window at 500,
    // 300 gives 30, 120.
    x = pt.x - rc.left;
    y = pt.y - rc.top;
    // A zero id means the window has no SDL window, which counts as failure.
    return windowId != 0;
}

}  // namespace

void ClickControl(CControlUI* control) {
    Uint32 id = 0;
    int x = 0, y = 0;
    ASSERT_TRUE(CentreInTopLevel(control, id, x, y)) << "no window for the control";
    // Motion comes first, at the same point as the press, as a real pointer would arrive there.
    SDL_Event move{};
    move.type = SDL_MOUSEMOTION;
    move.motion.windowID = id;
    move.motion.x = x;
    move.motion.y = y;
    SDL_PushEvent(&move);
    // One press and one release at the same point make a single left click.
    for (Uint32 type : {SDL_MOUSEBUTTONDOWN, SDL_MOUSEBUTTONUP}) {
        SDL_Event e{};
        e.type = type;
        e.button.windowID = id;
        e.button.button = SDL_BUTTON_LEFT;
        e.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
        e.button.clicks = 1;
        e.button.x = x;
        e.button.y = y;
        SDL_PushEvent(&e);
    }
}

void PressKey(HWND hwnd, SDL_Keycode key, Uint16 modifiers) {
    Uint32 id = GetSdlWindowId(hwnd);
    for (Uint32 type : {SDL_KEYDOWN, SDL_KEYUP}) {
        SDL_Event e{};
        e.type = type;
        e.key.windowID = id;
        e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
        e.key.keysym.sym = key;
        // The scancode is derived from the keycode, so handlers reading either see the same key.
        e.key.keysym.scancode = SDL_GetScancodeFromKey(key);
        e.key.keysym.mod = modifiers;
        SDL_PushEvent(&e);
    }
}

void TypeInto(CControlUI* edit, const std::string& text) {
    ClickControl(edit);
    // The click must move the focus first: a focus change turns text input off and on, which
    // drops text events still waiting.
    CPaintManagerUI::ProcessPendingMessages();
    HWND hwnd = edit->GetManager()->GetPaintWindow();
    // Ctrl+A selects any existing text so the typed text replaces it.
    PressKey(hwnd, SDLK_a, KMOD_LCTRL);
    // Whole characters, at most what one text event holds.
    for (std::size_t i = 0; i < text.size();) {
        std::size_t n = 0;
        while (i + n < text.size()) {
            unsigned char c = text[i + n];
            // UTF-8 lead byte gives the character's length, so chunks never split a character.
            std::size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
            // Equal is rejected to leave room for the terminating zero: with SDL2's 32-byte field,
            // 40 ASCII characters go as 31 then 9.
            if (n + len >= SDL_TEXTINPUTEVENT_TEXT_SIZE) break;
            n += len;
        }
        SDL_Event e{};
        e.type = SDL_TEXTINPUT;
        e.text.windowID = GetSdlWindowId(hwnd);
        std::memcpy(e.text.text, text.data() + i, n);
        e.text.text[n] = 0;
        SDL_PushEvent(&e);
        i += n;
    }
}

std::string TextOf(HWND hwnd, const std::string& name) {
    CControlUI* c = Control(hwnd, name);
    // A sentinel rather than an empty string, so a missing control differs from an empty one.
    return c ? c->GetText() : "<missing>";
}

void RunUntilQuit() {
    CPaintManagerUI::MessageLoop();
    // Clears the request that ended the loop, so the next run loops again.
    ResetQuit();
}

}  // namespace vell::test
