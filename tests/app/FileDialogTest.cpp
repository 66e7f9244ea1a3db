#include "app/FileDialog.h"

#include <dbus/dbus.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include "app/FileDialogAnswers.h"
#include "support/app/WindowTestKit.h"
#include "support/platform/TempDir.h"
#include "toolkit/CListUI.h"
#include "toolkit/CPaintManagerUI.h"
#include "toolkit/WindowApi.h"

using namespace vell;
using namespace vell::test;
namespace fs = std::filesystem;

namespace {

// Every test chooses which ways exist: no session bus, no display and a PATH of its own, so the
// developer's desktop never shows a real chooser.
class FileDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetQuit();
        // Queued answers are shared state; clearing them on both ends keeps one test's leftovers
        // out of the next.
        ClearFileDialogAnswers();
        fs::create_directories(bin);
    }
    void TearDown() override {
        ClearFileDialogAnswers();
        // Pending window messages and SDL events from the dialogs shown are dispatched or dropped
        // here, so they never reach the next test.
        CPaintManagerUI::ProcessPendingMessages();
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
        ResetQuit();
    }

    // A stand-in for an outside chooser: it writes its arguments, NUL-separated, to `args`, then
    // runs `body` as a shell script.
    void FakeProgram(const std::string& name, const std::string& body) {
        // The script writes each argument followed by NUL into `args`, overwriting it on every
        // run, then runs `body`. NUL separation keeps arguments with spaces, newlines or '|'
        // intact.
        WriteFile(bin / name, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done > '" + args.string() + "'\n" +
                                  body + "\n");
        // owner_all sets read, write and execute for the owner; the choice of program depends on
        // the file being executable.
        fs::permissions(bin / name, fs::perms::owner_all);
    }
    // Splits the recorded file at each NUL and puts `program` in front, matching the lists built
    // by ZenityArguments and KdialogArguments. Example: "a\0b c\0" gives {program, "a", "b c"}.
    std::vector<std::string> RecordedArguments(const std::string& program) {
        std::string text = ReadFile(args);
        std::vector<std::string> out{program};
        for (std::size_t start = 0, end; (end = text.find('\0', start)) != std::string::npos; start = end + 1)
            out.push_back(text.substr(start, end - start));
        return out;
    }

    // Members are initialized in declaration order: `bin` and `args` need `dir`, and the PATH
    // value needs `bin`. In reverse order at destruction, the variables are restored before the
    // folder is deleted.
    TempDir dir;
    fs::path bin = dir / "bin";
    fs::path args = dir / "args";
    ScopedEnv bus{"DBUS_SESSION_BUS_ADDRESS", ""};
    ScopedEnv display{"DISPLAY", ""};
    ScopedEnv wayland{"WAYLAND_DISPLAY", ""};
    ScopedEnv desktop{"XDG_CURRENT_DESKTOP", ""};
    ScopedEnv path{"PATH", bin.string()};  // the fake programs name the tools they use in full
};

// Takes the request by value and returns the changed copy, so it can wrap a factory call.
FileDialogRequest In(FileDialogRequest request, const fs::path& folder) {
    request.folder = folder;
    return request;
}

}  // namespace

TEST_F(FileDialogTest, QueuedAnswersAreTakenFirstAndInOrder) {
    // A chooser that would answer differently shows that none was asked.
    FakeProgram("zenity", "echo /wrong/path; exit 0");
    ScopedEnv x("DISPLAY", ":99");
    // The empty answer is a queued answer too, a cancel, and it is used up in its turn like the
    // others.
    QueueFileDialogAnswer({"/books/a.epub", "/books/b.epub"});
    QueueFileDialogAnswer({});
    QueueFileDialogAnswer({"/downloads/app"});

    FileDialogOutcome outcome = RunFileDialog(BookFilesRequest(nullptr));
    EXPECT_EQ(outcome.paths, (std::vector<std::string>{"/books/a.epub", "/books/b.epub"}));
    EXPECT_EQ(outcome.way, FileDialogWay::Queued);
    outcome = RunFileDialog(CoverImageRequest(nullptr));
    EXPECT_EQ(outcome.paths, std::vector<std::string>{});
    EXPECT_EQ(outcome.way, FileDialogWay::Queued);
    // The driver's path is taken as it is: no extension is added to it.
    EXPECT_EQ(ShowFileDialog(AppFileSaveRequest(nullptr, "app.apk")), std::vector<std::string>{"/downloads/app"});
    // No `args` file means the fake zenity never ran while the queue had answers.
    EXPECT_FALSE(fs::exists(args));

    // With the queue empty the outside chooser answers.
    outcome = RunFileDialog(CoverImageRequest(nullptr));
    EXPECT_EQ(outcome.paths, std::vector<std::string>{"/wrong/path"});
    EXPECT_EQ(outcome.way, FileDialogWay::Zenity);
}

TEST_F(FileDialogTest, RequestsCarryTheTitlesAndTypesOfTheProgramsDialogs) {
    FileDialogRequest books = BookFilesRequest(nullptr);
    EXPECT_EQ(books.kind, FileDialogRequest::OpenMany);
    EXPECT_EQ(books.title, "选择电子书");
    ASSERT_EQ(books.filters.size(), 2u);
    EXPECT_EQ(books.filters[0].label, "(*.epub)");
    EXPECT_EQ(books.filters[0].patterns, std::vector<std::string>{"*.epub"});
    EXPECT_EQ(books.filters[1].label, "所有文件   (*.*)");
    EXPECT_EQ(books.filters[1].patterns, std::vector<std::string>{"*.*"});

    FileDialogRequest cover = CoverImageRequest(nullptr);
    EXPECT_EQ(cover.kind, FileDialogRequest::Open);
    EXPECT_EQ(cover.title, "选择封面图片");
    ASSERT_EQ(cover.filters.size(), 1u);
    EXPECT_EQ(cover.filters[0].label, "(图片文件)");

    FileDialogRequest save = AppFileSaveRequest(nullptr, "书城.apk");
    EXPECT_EQ(save.kind, FileDialogRequest::Save);
    EXPECT_EQ(save.title, "选择下载文件存放位置");
    EXPECT_EQ(save.defaultName, "书城.apk");
    EXPECT_EQ(save.defaultExtension, "apk");
    ASSERT_EQ(save.filters.size(), 2u);
    EXPECT_EQ(save.filters[0].patterns, std::vector<std::string>{"*.apk"});
    EXPECT_EQ(save.filters[1].label, "All   (*.*)");
    EXPECT_TRUE(save.folder.empty());  // the current folder
    // An empty folder makes StartFolder give the current working folder.
    EXPECT_EQ(StartFolder(save), fs::current_path());
}

TEST_F(FileDialogTest, BuildsTheZenityAndKdialogCommandLinesForEachKind) {
    // The title looks like an option and a shell command, and the label holds '|'; the expected
    // lists show they stay single arguments, with zenity's label getting '/' for '|'.
    auto Hostile = [] {
        FileDialogRequest request;
        request.title = "--help; rm -rf ~";
        request.filters = {{"a|b", {"*.x", "*.y"}}};
        request.folder = "/t";
        return request;
    };
    struct Case {
        FileDialogRequest request;
        std::string parent;
        std::vector<std::string> zenity;
        std::vector<std::string> kdialog;
    };
    // The tables show the rules: "*.*" is passed as "*", a folder gains a trailing '/' unless it
    // has one, a save puts the default name after the folder, and a non-empty parent adds attach
    // arguments, plus --modal for zenity.
    const Case cases[] = {
        {In(BookFilesRequest(nullptr), "/home/u/电子书"),
         "",
         {"zenity", "--file-selection", "--title=选择电子书", "--multiple", "--separator=\n",
          "--filename=/home/u/电子书/", "--file-filter=(*.epub) | *.epub", "--file-filter=所有文件   (*.*) | *"},
         {"kdialog", "--title", "选择电子书", "--multiple", "--separate-output", "--getopenfilename", "/home/u/电子书/",
          "*.epub|(*.epub)\n*|所有文件   (*.*)"}},
        {In(CoverImageRequest(nullptr), "/pics/"),
         "4194311",
         {"zenity", "--file-selection", "--title=选择封面图片", "--filename=/pics/", "--file-filter=(图片文件) | *",
          "--attach=4194311", "--modal"},
         {"kdialog", "--title", "选择封面图片", "--attach", "4194311", "--getopenfilename", "/pics/", "*|(图片文件)"}},
        {In(AppFileSaveRequest(nullptr, "my app.apk"), "/out"),
         "",
         {"zenity", "--file-selection", "--title=选择下载文件存放位置", "--save", "--filename=/out/my app.apk",
          "--file-filter=(*.apk) | *.apk", "--file-filter=All   (*.*) | *"},
         {"kdialog", "--title", "选择下载文件存放位置", "--getsavefilename", "/out/my app.apk",
          "*.apk|(*.apk)\n*|All   (*.*)"}},
        // Text from outside stays inside its own argument; '|' would end zenity's type name.
        {Hostile(),
         "",
         {"zenity", "--file-selection", "--title=--help; rm -rf ~", "--filename=/t/", "--file-filter=a/b | *.x *.y"},
         {"kdialog", "--title", "--help; rm -rf ~", "--getopenfilename", "/t/", "*.x *.y|a|b"}},
    };
    // Both builders get the parent as a second argument here; elsewhere they are called without
    // it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request.title);
        EXPECT_EQ(ZenityArguments(c.request, c.parent), c.zenity);
        EXPECT_EQ(KdialogArguments(c.request, c.parent), c.kdialog);
    }
}

TEST_F(FileDialogTest, ChoosesTheChooserProgramTheDesktopHas) {
    struct Case {
        std::vector<std::string> installed;
        std::string display, wayland, desktop;
        std::string expected;
    };
    // KDE prefers kdialog when it is installed; otherwise zenity is taken when present. Either
    // display variable is enough, and with neither set no program is chosen.
    const Case cases[] = {
        {{"zenity", "kdialog"}, ":0", "", "GNOME", "zenity"},
        {{"zenity", "kdialog"}, ":0", "", "KDE", "kdialog"},
        {{"zenity"}, ":0", "", "KDE", "zenity"},
        {{"kdialog"}, "", "wayland-0", "XFCE", "kdialog"},
        {{"zenity", "kdialog"}, "", "", "KDE", ""},  // no display: neither can show anything
        {{}, ":0", "", "GNOME", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected + " on " + c.desktop);
        // Each case starts from an empty program folder; the inner `ScopedEnv`s are restored at
        // the end of each pass.
        fs::remove_all(bin);
        for (const auto& program : c.installed) FakeProgram(program, "exit 0");
        ScopedEnv x("DISPLAY", c.display), w("WAYLAND_DISPLAY", c.wayland), d("XDG_CURRENT_DESKTOP", c.desktop);
        EXPECT_EQ(ChooseDialogProgram(), c.expected);
    }
    // A file that is not executable is no program.
    fs::remove_all(bin);
    // Written without FakeProgram, so the file lacks execute permission.
    WriteFile(bin / "zenity", "#!/bin/sh\n");
    ScopedEnv x("DISPLAY", ":0");
    EXPECT_EQ(ChooseDialogProgram(), "");
}

TEST_F(FileDialogTest, DecodesFileUrisFromThePortal) {
    const std::string longName(3000, 'n');
    struct Case {
        std::string uri;
        std::optional<std::string> path;
    };
    // The cases show the rules: escapes decode in either case to UTF-8 bytes, an empty host or
    // "localhost" is accepted and any other host refused, the scheme matches in any case, and a
    // short or bad escape, an encoded NUL, another scheme, or nothing after "file:" gives no path.
    const Case cases[] = {
        {"file:///tmp/a%20b.epub", "/tmp/a b.epub"},
        {"file:///home/u/%E7%94%B5%E5%AD%90%E4%B9%A6/%e4%b9%a6.epub", "/home/u/电子书/书.epub"},
        {"file:///tmp/书.epub", "/tmp/书.epub"},
        {"file://localhost/tmp/x%25y", "/tmp/x%y"},
        {"FILE:///Upper", "/Upper"},
        {"file:///" + longName + "/%41", "/" + longName + "/A"},
        {"file://server/share/a.epub", std::nullopt},
        {"https://example.com/a.epub", std::nullopt},
        {"file:///broken%2", std::nullopt},
        {"file:///broken%zz", std::nullopt},
        {"file:///nul%00byte", std::nullopt},
        {"file:", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(FileUriToPath(c.uri), c.path) << c.uri;
}

TEST_F(FileDialogTest, SmallRulesOfNamesAndOutput) {
    struct Match {
        std::string name;
        std::vector<std::string> patterns;
        bool matches;
    };
    // Matching ignores case and looks at the whole name after the last dot; a leading-dot name
    // does not match "*.epub", and "*.*" also matches a name with no dot.
    const Match matches[] = {
        {"a.epub", {"*.epub"}, true},        {"a.EPUB.txt", {"*.epub"}, false},   {"noext", {"*.*"}, true},
        {"a.png", {"*.jpg", "*.png"}, true}, {".hidden.epub", {"*.epub"}, false}, {"书.epub", {"*.epub"}, true},
        {"B.EPUB", {"*.epub"}, true},
    };
    for (const auto& m : matches) EXPECT_EQ(MatchesFileFilter(m.name, m.patterns), m.matches) << m.name;

    // The extension is added only when the last component has none; a dot in a folder name does
    // not count, and a name that is only ".apk" still gets one.
    const std::pair<std::string, std::string> extensions[] = {
        {"/out/app", "/out/app.apk"},     {"/out/app.apk", "/out/app.apk"}, {"/out/app.zip", "/out/app.zip"},
        {"/out.d/app", "/out.d/app.apk"}, {"/out/.apk", "/out/.apk.apk"},   {"", ""},
    };
    for (const auto& [path, expected] : extensions) EXPECT_EQ(WithDefaultExtension(path, "apk"), expected) << path;
    EXPECT_EQ(WithDefaultExtension("/out/app", ""), "/out/app");

    // Splitting drops empty lines and a trailing CR, and empty text gives no paths.
    EXPECT_EQ(SplitPathLines("/a b/c.epub\n/d.epub\n"), (std::vector<std::string>{"/a b/c.epub", "/d.epub"}));
    EXPECT_EQ(SplitPathLines("/x\r\n\n/y"), (std::vector<std::string>{"/x", "/y"}));
    EXPECT_TRUE(SplitPathLines("").empty());
}

TEST_F(FileDialogTest, AFakeZenityOnThePathAnswersEndToEnd) {
    ScopedEnv x("DISPLAY", ":99");
    const std::string longPath = "/书库/" + std::string(400, 'x') + "/第 1 册.epub";
    struct Case {
        const char* what;
        FileDialogRequest request;
        std::string script;
        std::vector<std::string> expected;
    };
    // The cases cover several paths, cancel by exit status 1, a single-file open that keeps only
    // the first line, and a save whose path gets ".apk" only when it has no extension.
    const Case cases[] = {
        {"two books",
         In(BookFilesRequest(nullptr), dir.path()),
         "printf '%s\\n%s\\n' '/tmp/a b.epub' '" + longPath + "'; exit 0",
         {"/tmp/a b.epub", longPath}},
        {"cancel", In(BookFilesRequest(nullptr), dir.path()), "exit 1", {}},
        {"one cover of two lines",
         In(CoverImageRequest(nullptr), dir.path()),
         "printf '/p/1.png\\n/p/2.png\\n'",
         {"/p/1.png"}},
        {"save without extension",
         In(AppFileSaveRequest(nullptr, "app.apk"), dir.path()),
         "echo /out/应用",
         {"/out/应用.apk"}},
        {"save with extension",
         In(AppFileSaveRequest(nullptr, "app.apk"), dir.path()),
         "echo /out/a.zip",
         {"/out/a.zip"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeProgram("zenity", c.script);
        FileDialogOutcome outcome = RunFileDialog(c.request);
        EXPECT_EQ(outcome.paths, c.expected);
        EXPECT_EQ(outcome.way, FileDialogWay::Zenity);
        // The fake recorded its own arguments, so these must equal the list ZenityArguments builds
        // for the same request.
        EXPECT_EQ(RecordedArguments("zenity"), ZenityArguments(c.request));
    }
}

TEST_F(FileDialogTest, KdialogAnswersOnKde) {
    ScopedEnv x("DISPLAY", ":99"), d("XDG_CURRENT_DESKTOP", "KDE");
    // Zenity is also installed and would answer differently; getting kdialog's answer shows the
    // KDE choice won.
    FakeProgram("zenity", "echo /not/this; exit 0");
    FakeProgram("kdialog", "printf '/k/a.epub\\n/k/b.epub\\n'");
    FileDialogRequest request = In(BookFilesRequest(nullptr), dir.path());
    FileDialogOutcome outcome = RunFileDialog(request);
    EXPECT_EQ(outcome.paths, (std::vector<std::string>{"/k/a.epub", "/k/b.epub"}));
    EXPECT_EQ(outcome.way, FileDialogWay::Kdialog);
    EXPECT_EQ(RecordedArguments("kdialog"), KdialogArguments(request));
}

TEST_F(FileDialogTest, WindowsRepaintButTakeNoInputWhileTheChooserRuns) {
    ScopedEnv x("DISPLAY", ":99");
    // The sleep keeps the chooser running long enough for the step to look at the window
    // meanwhile.
    FakeProgram("zenity", "/bin/sleep 0.5; echo /chosen.epub");
    WriteFile(dir / "test_wnd.xml", TestWindowSkin(""));
    SkinnedTestWindow window(dir.path());
    ASSERT_NE(window.Create(nullptr, "主窗口", WS_VISIBLE | WS_OVERLAPPEDWINDOW, 0), nullptr);
    window.ShowWindow();
    bool enabledMeanwhile = true;
    // The step waits until `args` exists, meaning the chooser has started, then samples whether
    // the window is enabled.
    ScriptedSteps script({[&] {
        // The steps themselves run from the dialog's loop: the program is still dispatching.
        if (!fs::exists(args)) return false;
        enabledMeanwhile = IsWindowEnabled(window);
        return true;
    }});
    FileDialogRequest request = In(CoverImageRequest(window), dir.path());
    EXPECT_EQ(ShowFileDialog(request), std::vector<std::string>{"/chosen.epub"});
    EXPECT_TRUE(script.Finished());
    EXPECT_FALSE(enabledMeanwhile);
    EXPECT_TRUE(IsWindowEnabled(window));
    DestroyWindow(window);
}

TEST_F(FileDialogTest, AQuitRequestEndsTheChooserAndTheDialog) {
    ScopedEnv x("DISPLAY", ":99");
    // The script records its pid and then execs sleep, so the recorded pid belongs to the long
    // sleep process that the dialog must end.
    FakeProgram("zenity", "echo $$ > '" + (dir / "pid").string() + "'; exec /bin/sleep 30");
    ScriptedSteps script({[&] {
        if (!fs::exists(dir / "pid")) return false;
        PostQuitMessage(0);
        return true;
    }});
    EXPECT_TRUE(ShowFileDialog(In(BookFilesRequest(nullptr), dir.path())).empty());
    EXPECT_TRUE(MessageQueue::ForThisThread()->QuitRequested());  // left for the outer loops
    pid_t pid = std::stoi(ReadFile(dir / "pid"));
    // Signal 0 sends nothing; a non-zero result means no process with that pid is left.
    EXPECT_NE(kill(pid, 0), 0) << "the chooser is still running";
}

TEST_F(FileDialogTest, AChooserThatCannotShowFallsThroughToOurOwnDialog) {
    struct Case {
        const char* what;
        std::string display;
        std::string script;  // empty: no program at all
    };
    // Each case keeps the outside chooser from answering: no display, no program, a refused
    // display, an error exit, or death by signal; each must end in the program's own dialog.
    const Case cases[] = {
        {"no display", "", "echo /never"},
        {"no program", ":99", ""},
        {"display refused", ":99", "echo 'Gtk-WARNING **: cannot open display: :99' >&2; exit 1"},
        {"error exit", ":99", "exit 255"},
        {"killed", ":99", "kill -9 $$"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(bin);
        if (!c.script.empty()) FakeProgram("zenity", c.script);
        ScopedEnv x("DISPLAY", c.display);
        bool shown = false;
        // The step finds the window by its title, checks that it is the program's own dialog
        // class, and cancels it with Escape, so the outcome is empty.
        ScriptedSteps script({[&] {
            HWND own = FindTopWindow("选择电子书");
            if (!own) return false;
            shown = GetWindowClassName(own) == "VellFileDialog";
            InjectKey(own, SDLK_ESCAPE);
            return true;
        }});
        FileDialogOutcome outcome = RunFileDialog(In(BookFilesRequest(nullptr), dir.path()));
        EXPECT_TRUE(outcome.paths.empty());
        EXPECT_TRUE(shown);
        EXPECT_EQ(outcome.way, FileDialogWay::Own);
    }
}

namespace {

// A session bus of the test's own, with a stand-in for the desktop portal on it that answers
// OpenFile and SaveFile with the Response the test chose. The bus starts no services, so a
// portal installed on the machine stays out of it.
class FakePortalBus {
public:
    // Writes a session bus config with a listen folder of its own and an open policy, then starts
    // the daemon with its stdout on a pipe and its stderr on /dev/null. The first line read from
    // the pipe is the bus address; if the daemon does not start, the reader gets end of file and
    // the address stays empty.
    explicit FakePortalBus(const fs::path& folder) {
        const fs::path config = folder / "bus.conf";
        WriteFile(config, "<busconfig><type>session</type><listen>unix:dir=" + folder.string() +
                              "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\" "
                              "eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>");
        const std::string configArg = "--config-file=" + config.string();
        int out[2];
        if (pipe(out) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);  // its notes on limits
        const char* argv[] = {"dbus-daemon", configArg.c_str(), "--nofork", "--print-address=1", nullptr};
        posix_spawn(&daemon_, "/usr/bin/dbus-daemon", &actions, nullptr, const_cast<char**>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        // Closing the parent's write end lets the read loop see end of file if the daemon exits
        // without printing.
        close(out[1]);
        for (char c; read(out[0], &c, 1) == 1 && c != '\n';) address_ += c;
        close(out[0]);
    }
    // The portal thread is stopped before the daemon is killed, so its connection closes while the
    // bus is still up.
    ~FakePortalBus() {
        Stop();
        if (daemon_ > 0) {
            kill(daemon_, SIGTERM);
            waitpid(daemon_, nullptr, 0);
        }
    }
    const std::string& address() const { return address_; }

    // Puts the portal on the bus; it answers every call with `code` and these URIs.
    void StartPortal(dbus_uint32_t code, std::vector<std::string> uris) {
        std::promise<void> ready;
        thread_ = std::thread([this, code, uris = std::move(uris), &ready] {
            DBusConnection* bus = dbus_connection_open_private(address_.c_str(), nullptr);
            if (!bus || !dbus_bus_register(bus, nullptr)) return ready.set_value();
            dbus_bus_request_name(bus, "org.freedesktop.portal.Desktop", DBUS_NAME_FLAG_DO_NOT_QUEUE, nullptr);
            ready.set_value();
            while (!stop_ && dbus_connection_read_write(bus, 50))
                while (DBusMessage* call = dbus_connection_pop_message(bus)) {
                    if (dbus_message_has_interface(call, "org.freedesktop.portal.FileChooser"))
                        Answer(bus, call, code, uris);
                    dbus_message_unref(call);
                }
            dbus_connection_close(bus);
            dbus_connection_unref(bus);
        });
        ready.get_future().wait();
    }
    // The loop checks `stop_` at least every 50 ms, so the join waits at most about that long once
    // traffic stops.
    void Stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    // The method called, its title and the names of its options.
    std::vector<std::string> Calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    // Reads the parent window, the title and the option keys, recording the method name, the title
    // and the keys in the order sent. The reply is the request handle path built from the caller's
    // unique name and its handle_token; the Response signal is then sent on that path to the
    // caller, carrying `code` and a results dict whose "uris" is the list given.
    void Answer(DBusConnection* bus, DBusMessage* call, dbus_uint32_t code, const std::vector<std::string>& uris) {
        DBusMessageIter it, options, entry, value;
        const char *parent, *title, *key, *token = "";
        dbus_message_iter_init(call, &it);
        dbus_message_iter_get_basic(&it, &parent);
        dbus_message_iter_next(&it);
        dbus_message_iter_get_basic(&it, &title);
        std::vector<std::string> record{dbus_message_get_member(call), title};
        dbus_message_iter_next(&it);
        for (dbus_message_iter_recurse(&it, &options); dbus_message_iter_get_arg_type(&options) == DBUS_TYPE_DICT_ENTRY;
             dbus_message_iter_next(&options)) {
            dbus_message_iter_recurse(&options, &entry);
            dbus_message_iter_get_basic(&entry, &key);
            record.push_back(key);
            dbus_message_iter_next(&entry);
            dbus_message_iter_recurse(&entry, &value);
            if (std::string(key) == "handle_token") dbus_message_iter_get_basic(&value, &token);
        }
        // `+ 1` skips the ':' that starts a unique bus name, and dots become '_': ":1.42" gives
        // "1_42".
        std::string sender = dbus_message_get_sender(call) + 1;
        std::replace(sender.begin(), sender.end(), '.', '_');
        std::string path = "/org/freedesktop/portal/desktop/request/" + sender + "/" + token;
        const char* handle = path.c_str();
        DBusMessage* reply = dbus_message_new_method_return(call);
        dbus_message_append_args(reply, DBUS_TYPE_OBJECT_PATH, &handle, DBUS_TYPE_INVALID);
        dbus_connection_send(bus, reply, nullptr);
        dbus_message_unref(reply);

        DBusMessage* response = dbus_message_new_signal(handle, "org.freedesktop.portal.Request", "Response");
        // Addressed to the caller, so only the client that made the call receives this Response.
        dbus_message_set_destination(response, dbus_message_get_sender(call));
        DBusMessageIter args, results, list, one;
        dbus_message_iter_init_append(response, &args);
        dbus_message_iter_append_basic(&args, DBUS_TYPE_UINT32, &code);
        dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, "{sv}", &results);
        dbus_message_iter_open_container(&results, DBUS_TYPE_DICT_ENTRY, nullptr, &one);
        const char* uriKey = "uris";
        dbus_message_iter_append_basic(&one, DBUS_TYPE_STRING, &uriKey);
        dbus_message_iter_open_container(&one, DBUS_TYPE_VARIANT, "as", &value);
        dbus_message_iter_open_container(&value, DBUS_TYPE_ARRAY, "s", &list);
        for (const auto& uri : uris) {
            const char* text = uri.c_str();
            dbus_message_iter_append_basic(&list, DBUS_TYPE_STRING, &text);
        }
        dbus_message_iter_close_container(&value, &list);
        dbus_message_iter_close_container(&one, &value);
        dbus_message_iter_close_container(&results, &one);
        dbus_message_iter_close_container(&args, &results);
        // Recorded before the answer goes out: the client may return and the test read the
        // record as soon as the answer arrives.
        {
            std::lock_guard lock(mutex_);
            calls_ = record;
        }
        dbus_connection_send(bus, response, nullptr);
        dbus_connection_flush(bus);
        dbus_message_unref(response);
    }

    pid_t daemon_ = -1;
    std::string address_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<std::string> calls_;
};

}  // namespace

TEST_F(FileDialogTest, ThePortalAnswersWhenTheSessionBusHasOne) {
    if (!fs::exists("/usr/bin/dbus-daemon")) GTEST_SKIP() << "dbus-daemon is not installed";
    ScopedEnv x("DISPLAY", ":99");
    // The fake zenity answers whenever the portal does not finish the request.
    FakeProgram("zenity", "echo /from/zenity.epub");
    struct Case {
        const char* what;
        bool portal;
        dbus_uint32_t code;
        std::vector<std::string> uris;
        FileDialogRequest request;
        std::vector<std::string> expected;
        FileDialogWay way;
        std::vector<std::string> call;  // method, title, option names
    };
    const std::vector<std::string> openCall = {"OpenFile", "选择电子书", "handle_token",  "modal",
                                               "multiple", "filters",    "current_folder"};
    // Code 0 returns the decoded URIs, with the save adding ".apk"; code 1 is a cancel that still
    // counts as the portal's answer; code 2 falls through to zenity. With no portal on the bus,
    // zenity answers and no call is recorded.
    const Case cases[] = {
        {"two books",
         true,
         0,
         {"file:///books/a%20b.epub", "file:///books/%E4%B9%A6.epub"},
         BookFilesRequest(nullptr),
         {"/books/a b.epub", "/books/书.epub"},
         FileDialogWay::Portal,
         openCall},
        {"save",
         true,
         0,
         {"file:///out/app"},
         AppFileSaveRequest(nullptr, "app.apk"),
         {"/out/app.apk"},
         FileDialogWay::Portal,
         {"SaveFile", "选择下载文件存放位置", "handle_token", "modal", "filters", "current_name", "current_folder"}},
        {"cancelled", true, 1, {}, BookFilesRequest(nullptr), {}, FileDialogWay::Portal, openCall},
        {"ended otherwise",
         true,
         2,
         {},
         BookFilesRequest(nullptr),
         {"/from/zenity.epub"},
         FileDialogWay::Zenity,
         openCall},
        {"no portal on the bus",
         false,
         0,
         {},
         BookFilesRequest(nullptr),
         {"/from/zenity.epub"},
         FileDialogWay::Zenity,
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a fresh bus in the same folder, stopped when the pass ends, so no portal
        // or call record carries over between cases.
        FakePortalBus bus(dir.path());
        ASSERT_FALSE(bus.address().empty());
        if (c.portal) bus.StartPortal(c.code, c.uris);
        ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", bus.address());
        FileDialogOutcome outcome = RunFileDialog(c.request);
        EXPECT_EQ(outcome.paths, c.expected);
        EXPECT_EQ(outcome.way, c.way);
        EXPECT_EQ(bus.Calls(), c.call);
    }
}
