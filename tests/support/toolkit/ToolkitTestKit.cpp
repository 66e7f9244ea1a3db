/*
 * Implements the toolkit test kit. SkinWindow builds its control tree from skin text on WM_CREATE
 * and records every message and notification. The Push functions forward synthetic input to
 * InputInjection, aimed at the top-level window for pointer input. The pump helpers drive the
 * message loop until a condition holds. SkinWindowTest creates the window before each case and
 * pumps once, so the first drawing happens before the notes are cleared. Process-wide setup runs
 * at static initialisation: the dummy video driver is chosen before any window exists, and a gtest
 * environment terminates the paint manager after all tests.
 */
#include "support/toolkit/ToolkitTestKit.h"

#include <cstdlib>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/MessageQueue.h"
#include "toolkit/InputInjection.h"
#include "toolkit/WindowApi.h"
#include "toolkit/WindowSystem.h"

namespace vell::test {

namespace {
// Every toolkit test runs without a display unless the caller chose a driver.
const bool kHeadless = [] {
    // The last argument 0 keeps a driver already set in the environment, so a run can still ask
    // for a real display.
    setenv("SDL_VIDEODRIVER", "dummy", 0);
    return true;
}();

// Fonts, images and the window system are let go at the end, as the program does, so that
// the leak checker of sanitizer builds reports only real leaks.
struct ToolkitEnvironment : ::testing::Environment {
    void TearDown() override { CPaintManagerUI::Term(); }
};
// Registering during static initialisation makes the environment apply in every test program that
// links this file, with no code in main. gtest takes ownership of the object.
[[maybe_unused]] ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new ToolkitEnvironment);
}  // namespace

SkinWindow::~SkinWindow() = default;

HWND SkinWindow::CreateAt(int x, int y, HWND parent, DWORD style) {
    return Create(parent, "test", style, 0, x, y, CW_USEDEFAULT, CW_USEDEFAULT);
}

void SkinWindow::Notify(TNotifyUI& msg) {
    // A notification without a sender is recorded as "type:" with an empty name. The hook runs
    // after recording, so it already sees its own note in notes.
    notes.push_back(msg.sType + ":" + (msg.pSender ? msg.pSender->GetName() : ""));
    if (onNotify) onNotify(msg);
}

bool SkinWindow::Received(UINT message) const {
    for (const MSG& m : messages)
        if (m.message == message) return true;
    return false;
}

LRESULT SkinWindow::HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
    // Every message is recorded first, even those onMessage then handles, so Received also reports
    // messages the window itself never processed.
    messages.push_back(MSG{m_hWnd, msg, wParam, lParam});
    LRESULT result = 0;
    if (onMessage && onMessage(msg, wParam, lParam, result)) return result;
    // Creation is handled here: the manager is bound to the window, the skin is parsed into
    // controls, and this window is registered for notifications. A skin that fails to parse leaves
    // the window without a root control rather than failing creation.
    if (msg == WM_CREATE) {
        pm.Init(m_hWnd);
        CDialogBuilder builder;
        CControlUI* root = builder.Create(skin_, "", nullptr, &pm);
        if (root) pm.AttachDialog(root);
        pm.AddNotifier(this);
        return 0;
    }
    LRESULT lRes = 0;
    // Messages the paint manager does not consume fall through to the base window's processing.
    if (pm.MessageHandler(msg, wParam, lParam, lRes)) return lRes;
    return CWindowWnd::HandleMessage(msg, wParam, lParam);
}

void SkinWindow::OnFinalMessage(HWND) {
    // Lets a test observe the end of the window through a flag it owns; that flag must outlive the
    // window.
    if (destroyed) *destroyed = true;
}

std::string WindowSkin(int width, int height, const std::string& body, const std::string& windowAttributes) {
    // For 200, 100 and a body of one control, the text opens with a Window element of size
    // "200,100", declares font 0 as the default, then places the body directly inside.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Window size=\"" + std::to_string(width) + "," +
           std::to_string(height) + "\" " + windowAttributes +
           ">\n<Font id=\"0\" name=\"WenQuanYi Micro Hei\" size=\"14\" default=\"true\"/>\n" + body + "\n</Window>";
}

Uint32 SdlWindowId(HWND hwnd) { return GetSdlWindowId(hwnd); }

// The kit's points are client co-ordinates of the top-level window, whichever window is named.
void PushMouseMove(HWND hwnd, int x, int y) { InputInjection::Move(GetTopLevelWindow(hwnd), POINT{x, y}); }

void PushMouseButton(HWND hwnd, int x, int y, bool down, int clicks, Uint8 button) {
    // Any button other than right or middle, X1 and X2 included, is sent as the left button.
    InputInjection::Press(GetTopLevelWindow(hwnd), POINT{x, y}, down, clicks,
                          button == SDL_BUTTON_RIGHT    ? InputInjection::Button::Right
                          : button == SDL_BUTTON_MIDDLE ? InputInjection::Button::Middle
                                                        : InputInjection::Button::Left);
}

void PushClick(HWND hwnd, int x, int y, int clicks) {
    // The move comes first so the pointer is already over the point when the press arrives. Press
    // and release carry the same count, so clicks of 2 makes a double click.
    PushMouseMove(hwnd, x, y);
    PushMouseButton(hwnd, x, y, true, clicks);
    PushMouseButton(hwnd, x, y, false, clicks);
}

void PushWheel(HWND hwnd, int x, int y, int notches) {
    InputInjection::Wheel(GetTopLevelWindow(hwnd), POINT{x, y}, notches);
}

void PushKey(HWND hwnd, SDL_Keycode key, Uint16 mods, bool down) { InputInjection::Key(hwnd, key, mods, down); }

void PushText(HWND hwnd, const std::string& text) { InputInjection::Text(hwnd, text); }

void PushComposition(HWND hwnd, const std::string& text) { InputInjection::Composition(hwnd, text); }

void PushWindowEvent(HWND hwnd, Uint8 event) { InputInjection::WindowEvent(hwnd, event); }

void PushDrop(HWND hwnd, const std::vector<std::string>& files) { InputInjection::Drop(hwnd, files); }

void Pump() { CPaintManagerUI::ProcessPendingMessages(); }

// The pump runs before the first check, so a condition satisfied by pending messages passes
// without sleeping. done is tested before the deadline, so a condition that holds on the last pass
// still counts. Each miss sleeps 1 ms.
bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        Pump();
        if (done()) return true;
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

std::filesystem::path Screenshot(HWND hwnd, const std::string& name) {
    // The build folder: above the folder of the programs (where the test itself lies).
    const char* bin = std::getenv("VELL_TEST_BIN");
    // VELL_TEST_BIN overrides the program folder. Without it, the parent of the instance path is
    // used, and the screenshots folder goes one level above that folder.
    std::filesystem::path programs =
        bin ? std::filesystem::path(bin) : std::filesystem::path(CPaintManagerUI::GetInstancePath()).parent_path();
    std::filesystem::path folder = programs.parent_path() / "screenshots";
    std::filesystem::create_directories(folder);
    std::filesystem::path path = folder / (name + ".png");
    SaveWindowImage(hwnd, path.string());
    return path;
}

std::uint32_t PixelAt(HWND hwnd, int x, int y) {
    SDL_Surface* s = WindowSystem::Compose(hwnd);
    if (!s) return 0;
    std::uint32_t value = 0;
    // A point outside the image gives 0, as does a failed compose. The pitch is in bytes, so
    // dividing it by 4 gives 32-bit pixels per row. The surface is freed here, so each call
    // composes afresh.
    if (x >= 0 && y >= 0 && x < s->w && y < s->h)
        value = static_cast<std::uint32_t*>(s->pixels)[y * (s->pitch / 4) + x];
    SDL_FreeSurface(s);
    return value;
}

void WaitUntilAsleep(pid_t tid) {
    // Re-reads the thread's stat file every millisecond and returns silently after ten seconds, so
    // a caller must itself check what it waited for.
    const std::string path = "/proc/self/task/" + std::to_string(tid) + "/stat";
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end) {
        std::ifstream in(path);
        std::string stat{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        // The state follows the command name, which is in parentheses and may hold spaces.
        auto close = stat.rfind(')');
        // In "123 (my app) S 1 ...", rfind finds the last ')', and the state letter is two
        // characters further on, past the space. A missing or short file simply retries.
        if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'S') return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void ClearQuit() { MessageQueue::ForThisThread()->ClearQuit(); }

void SkinWindowTest::SetUp() {
    // A quit request left by an earlier case would end this case's loop at once, so it is cleared
    // before the window is made and again in TearDown.
    ClearQuit();
    hwnd = wnd.CreateAt(at_.x, at_.y);
    ASSERT_NE(hwnd, nullptr);
    // One pump draws the window and delivers the notifications caused by creation. Clearing notes
    // afterwards leaves only what the case itself causes.
    Pump();
    wnd.notes.clear();
}

void SkinWindowTest::TearDown() { ClearQuit(); }

}  // namespace vell::test
