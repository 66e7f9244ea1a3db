// vellstream: the windowed client.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "app/AutomationPlayer.h"
#include "app/CMsgBox.h"
#include "app/CProgressWnd.h"
#include "app/MessageNumbers.h"
#include "app/SingleInstance.h"
#include "app/Startup.h"
#include "app/TaskThread.h"
#include "book/AppFolderRecovery.h"
#include "platform/FileSystem.h"
#include "platform/MessageQueue.h"
#include "service/CThreadDownload.h"
#include "store/LocalDatabase.h"
#include "toolkit/CPaintManagerUI.h"
#include "toolkit/UIRender.h"
#include "toolkit/WindowApi.h"
#include "ui/MainFrame.h"
#include "Version.h"

namespace {

// Stands in for a real job in the demonstration: waits, then reports like every task.
class DemoTask : public vell::TaskThread {
public:
    DemoTask(vell::HWND notify, vell::CProgressWnd* progress) : notify_(notify), progress_(progress) {}
    ~DemoTask() override { Join(); }

protected:
    void Run() override {
        std::this_thread::sleep_for(std::chrono::seconds(3));
        vell::PostMessage(notify_, vell::WM_LOCK_DONE, 0, reinterpret_cast<vell::LPARAM>(progress_));
    }

private:
    vell::HWND notify_;
    vell::CProgressWnd* progress_;
};

// Receives the demo task's completion and closes its progress window, as an owner window does.
class DemoOwner : public vell::MessageTarget {
public:
    vell::LRESULT OnMessage(vell::UINT message, vell::WPARAM, vell::LPARAM lParam) override {
        if (message == vell::WM_LOCK_DONE) reinterpret_cast<vell::CProgressWnd*>(lParam)->Close();
        return 0;
    }
};

// A message box, then a progress window while a task runs, then a question; again on "是".
int RunToolkitDemo() {
    using namespace vell;
    if (ShowMessageBox("这是 Vellstream 的消息框。点击“确定”后将显示进度窗口，三秒后自动关闭。", "工具包演示",
                       MSGBOX_TYPE_OKCANCEL) != MSGBOX_OK)
        return 0;
    DemoOwner owner;
    HWND ownerHandle = RegisterWindowHandle(&owner);
    for (;;) {
        auto* progress = new CProgressWnd;
        DemoTask task(ownerHandle, progress);
        task.Start();
        ShowProgress(progress, nullptr, nullptr, "正在处理，请稍后...", 230, 160);
        if (MessageQueue::ForThisThread()->QuitRequested()) break;
        if (ShowMessageBox("处理完成。要再演示一次吗？", "工具包演示", MSGBOX_TYPE_YESNO) != MSGBOX_YES) break;
    }
    UnregisterWindowHandle(ownerHandle);
    return 0;
}

// The main window signs the publisher in while it is created, then runs until it is closed.
// Books named at start open in a new app after the sign-in; later starts hand theirs over.
int RunClient(const std::vector<std::string>& books, vell::SingleInstance* instance) {
    using namespace vell;
    auto* frame = new MainFrame;
    frame->SetStartBooks(books);
    frame->SetHandOverSource(instance);
    // The size kept from the last run, cut to the screen's work area.
    SIZE size = MainFrame::StartSize();
    if (!frame->Create(nullptr, "Quillora", WS_OVERLAPPEDWINDOW, WS_EX_APPWINDOW | WS_EX_STATICEDGE, 0, 0,
                       size.cx, size.cy)) {
        delete frame;
        std::cerr << "vellstream: cannot open a window (is a display available?)\n";
        return 1;
    }
    if (!frame->SignInRefused()) {
        frame->CenterWindow();
        frame->ShowWindow(true);
    }
    CPaintManagerUI::MessageLoop();
    return 0;
}

// Before any window: a store that cannot be read is never opened as a new one (it would read as
// empty, ask for a registration and lose the apps it held). Only an explicit "是" moves it
// aside; any other answer ends the program with nothing changed. Then the app folders that a
// crash left without their rows are recorded again. False: the program is to end.
bool PrepareLocalStore(const vell::StoreCheck& store) {
    using namespace vell;
    if (store.damaged) {
        std::cerr << "vellstream: the local store cannot be read: " << store.reason << "\n";
        if (ShowMessageBox("本地数据库已损坏，无法读取。是否将其移到一旁并新建？", "提示信息", MSGBOX_TYPE_YESNO) != MSGBOX_YES) {
            std::cerr << "vellstream: nothing was changed\n";
            return false;
        }
        std::string error;
        fs::path aside = MoveDamagedDatabaseAside(&error);
        if (aside.empty()) {
            std::cerr << "vellstream: " << error << "\n";
            ShowMessageBox("无法移走已损坏的本地数据库。", "错误信息", MSGBOX_TYPE_OK);
            return false;
        }
        std::cerr << "vellstream: the damaged store was moved to " << aside.string() << "\n";
    }
    RecoveryReport recovery = AppFolderRecovery::RunAtStart(true);
    for (const auto& id : recovery.adopted)
        std::cerr << "vellstream: recorded the app " << id << " again from its folder\n";
    return true;
}

void PrintUsage(std::ostream& out) {
    out << "usage: vellstream [--config FILE] [BOOK.epub...]\n"
           "       vellstream [--config FILE] --automation SCRIPT [BOOK.epub...]\n"
           "       vellstream --help | --version\n\n"
           "The desktop client: sign in, assemble and lock apps from EPUB books, publish them and\n"
           "download the built apps. Books named here open in a new app after the sign-in; when\n"
           "the client already runs for this user, they are handed to it. --config reads another\n"
           "settings file; --automation plays a script of user steps (for tests). See vellstream(1);\n"
           "the command line is vellstream-cli.\n";
}

}  // namespace

int main(int argc, char** argv) {
    // Before anything is made: the store, settings, logs and unpacked books are the user's only.
    vell::UsePrivateFileModes();
    std::filesystem::path config;
    std::filesystem::path automation;
    bool demo = false;
    std::vector<std::string> books;
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg.empty()) continue;  // an unset variable in a script names no book
        if (!options || arg[0] != '-' || arg == "-") books.push_back(arg);
        else if (arg == "--") options = false;
        else if (arg == "--config" && i + 1 < argc) config = argv[++i];
        else if (arg == "--automation" && i + 1 < argc) automation = argv[++i];
        else if (arg == "--toolkit-demo") demo = true;
        else if (arg == "--help" || arg == "-h") {
            PrintUsage(std::cout);
            return 0;
        } else if (arg == "--version" || arg == "-V") {
            std::cout << "vellstream " << VELLSTREAM_VERSION << "\n";
            return 0;
        } else {
            std::cerr << "vellstream: unknown option '" << arg << "'\n";
            PrintUsage(std::cerr);
            return 2;
        }
    }
    vell::StartupResult start = vell::PrepareProcess(config);
    if (!start.ok) {
        std::cerr << "vellstream: " << start.error << "\n";
        return 2;
    }
    // What downloads of programs that are gone left beside their targets.
    vell::CThreadDownload::RemoveAbandonedDownloads();
    if (demo) {
        vell::CPaintManagerUI::SetInstance(nullptr);
        vell::CPaintManagerUI::SetResourcePath(vell::CPaintManagerUI::GetInstancePath());
        int code = RunToolkitDemo();
        vell::CPaintManagerUI::Term();
        return code;
    }
    // One client per user and data root: a later start hands its books to the running one and
    // ends before it needs a display. A scripted run must play on its own client, so it never
    // joins another.
    vell::SingleInstance instance;
    vell::SingleInstance::Outcome single = instance.Start(books, automation.empty());
    switch (single.role) {
    case vell::SingleInstance::Role::HandedOver:
        return 0;
    case vell::SingleInstance::Role::Failed:
        std::cerr << "vellstream: " << single.message << "\n";
        return 1;
    case vell::SingleInstance::Role::Alone:
        std::cerr << "vellstream: " << single.message << "; later starts will not find this one\n";
        break;
    case vell::SingleInstance::Role::Primary:
        break;
    }
    books = vell::SingleInstance::AbsolutePaths(books);
    // Without a display the windows would open where nobody sees them and wait for ever. A video
    // driver chosen on purpose (the headless one of tests and scripts) is left alone.
    auto set = [](const char* name) { return std::getenv(name) && *std::getenv(name); };
    if (!set("DISPLAY") && !set("WAYLAND_DISPLAY") && !set("SDL_VIDEODRIVER")) {
        std::cerr << "vellstream: no display (neither DISPLAY nor WAYLAND_DISPLAY is set)\n";
        return 1;
    }
    // The display is opened before any thread of ours starts: SDL's start may fork (D-Bus looks
    // for a session bus), and a child forked while another thread holds the allocator's lock
    // never gets to exec, so the start would wait for it for ever. A display that cannot be
    // opened shows when the first window is made, as before.
    vell::StartWindowSystem();
    // The store's key and the fonts take milliseconds each; they are made on threads of their
    // own while this one reads the script and checks the store. The fonts are the login
    // window's (Login_wnd.xml); the registration window shares the first three.
    vell::PrepareLocalDatabaseKey();
    const std::string family = "WenQuanYi Micro Hei";
    vell::UIRender::PrepareFonts({{family, 13}, {family, 12}, {family, 14, true}, {family, 16, true}});
    // The script is read before any window exists and plays inside every message loop, the
    // modal sign-in loops included.
    std::unique_ptr<vell::AutomationPlayer> player;
    if (!automation.empty()) {
        std::string error;
        player = vell::AutomationPlayer::Load(automation, error);
        if (!player) {
            std::cerr << error << "\n";
            return 1;
        }
        player->Start([&player](bool ok, const std::string&) {
            if (ok) player->CloseProgram();
            else vell::PostQuitMessage(1);
        });
    }
    vell::CPaintManagerUI::SetInstance(nullptr);
    vell::CPaintManagerUI::SetResourcePath(vell::CPaintManagerUI::GetInstancePath());
    int code = PrepareLocalStore(vell::CheckLocalDatabase()) ? RunClient(books, &instance) : 1;
    if (player) {
        player->ProgramEnded();
        if (!player->Succeeded()) {
            std::cerr << player->Message() << "\n";
            code = 1;
        }
        player.reset();
    }
    vell::CPaintManagerUI::Term();
    vell::RemoveProcessFiles();
    return code;
}
