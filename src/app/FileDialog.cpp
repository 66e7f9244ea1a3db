#include "FileDialog.h"

#include <fcntl.h>
#include <fnmatch.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <strings.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>

#include "DiagnosticLog.h"
#include "FileDialogAnswers.h"
#include "FileDialogPortal.h"
#include "FileDialogWnd.h"
#include "platform/MessageQueue.h"
#include "toolkit/CPaintManagerUI.h"
#include "toolkit/WindowApi.h"

extern char** environ;

namespace vell {

namespace {

namespace fs = std::filesystem;

// Only the waiting loop's own handle receives it.
constexpr UINT kWorkDoneMessage = WM_USER + 1;
// An outside program that writes more than this is not a file chooser.
constexpr std::size_t kMaxProgramOutput = 4 << 20;

std::string Getenv(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

std::string Join(const std::vector<std::string>& parts, const std::string& separator) {
    std::string out;
    for (const auto& p : parts) out += (out.empty() ? "" : separator) + p;
    return out;
}

// The path an outside chooser starts with: the folder (with a slash, so choosers open it
// rather than select it), or for saving the proposed name in it.
std::string StartPath(const FileDialogRequest& request) {
    fs::path folder = StartFolder(request);
    if (request.kind == FileDialogRequest::Save && !request.defaultName.empty())
        return (folder / request.defaultName).string();
    std::string text = folder.string();
    if (text.empty() || text.back() != '/') text += '/';
    return text;
}

bool IsExecutableFile(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec) && access(path.c_str(), X_OK) == 0;
}

bool OnPath(const std::string& program) {
    std::string path = Getenv("PATH");
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find(':', start);
        if (end == std::string::npos) end = path.size();
        std::string dir = path.substr(start, end - start);
        if (!dir.empty() && IsExecutableFile(fs::path(dir) / program)) return true;
        start = end + 1;
    }
    return false;
}

// The X11 window number of the dialog's owner (or of the focused window), 0 when it has none:
// outside choosers stay above the window they are attached to. At the end of the file, after
// the header that brings X11's macros along.
unsigned long OwnerX11Window(HWND owner);

// Dispatches the UI thread's messages the way the toolkit's loops do: a message goes to the
// pre-message filters of its window and of the windows it lies in, then to the window.
void DispatchWithFilters(const MSG& msg) {
    for (HWND h = msg.hwnd; h; h = (GetWindowStyle(h) & WS_CHILD) ? GetParent(h) : nullptr) {
        if (CPaintManagerUI* manager = CPaintManagerUI::FromWindow(h)) {
            LRESULT result = 0;
            if (manager->PreMessageHandler(msg.message, msg.wParam, msg.lParam, result)) return;
        }
    }
    DispatchMessage(msg);
}

// What an outside chooser program did.
struct DialogProgramResult {
    bool started = false;
    int exitCode = -1;  // -1 when it did not end by itself
    std::string output;
    std::string errors;
};

struct DoneFlag final : MessageTarget {
    bool done = false;
    LRESULT OnMessage(UINT message, WPARAM, LPARAM) override {
        if (message == kWorkDoneMessage) done = true;
        return 0;
    }
};

// Runs `work` on a helper thread while this thread keeps its message loop going, with every
// shown window of ours taking no input, as under a modal dialog. A quit request sets the
// cancel flag; the work must then end soon. False when the wait ended by the quit request.
bool RunWhileDispatching(HWND owner, const std::function<void(const std::atomic<bool>&)>& work) {
    std::vector<HWND> disabled;
    for (HWND hwnd : ListWindowsByShowOrder()) {
        if ((GetWindowStyle(hwnd) & WS_CHILD) || !IsWindowVisible(hwnd) || !IsWindowEnabled(hwnd)) continue;
        EnableWindow(hwnd, false);
        disabled.push_back(hwnd);
    }
    DoneFlag flag;
    HWND handle = RegisterWindowHandle(&flag);
    std::atomic<bool> cancel{false};
    std::thread worker([&] {
        work(cancel);
        PostMessage(handle, kWorkDoneMessage, 0, 0);
    });
    auto queue = MessageQueue::ForThisThread();
    MSG msg;
    bool quit = false;
    while (!flag.done) {
        if (!queue->Get(msg)) {
            quit = true;  // the request stays, so the outer loops end too
            cancel = true;
            break;
        }
        DispatchWithFilters(msg);
    }
    worker.join();
    UnregisterWindowHandle(handle);
    for (HWND hwnd : disabled)
        if (IsWindow(hwnd)) EnableWindow(hwnd, true);
    // The owner comes back to the front, as after a modal dialog of our own.
    HWND top = GetTopLevelWindow(owner);
    if (std::find(disabled.begin(), disabled.end(), top) != disabled.end() && IsWindow(top)) ShowWindow(top, SW_SHOW);
    return !quit;
}

// Reads what is ready on a non-blocking descriptor; false once it is closed.
bool ReadReady(int fd, std::string& into) {
    char buffer[8192];
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0) {
            if (into.size() < kMaxProgramOutput) into.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        if (n == 0) return false;
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK;
    }
}

// Starts the program with its output and errors on pipes and reads both until it ends.
DialogProgramResult RunProgram(const std::vector<std::string>& argv, const std::atomic<bool>& cancel) {
    DialogProgramResult result;
    if (argv.empty()) return result;
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0) return result;
    if (pipe2(err, O_CLOEXEC) != 0) {
        close(out[0]);
        close(out[1]);
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    // The child starts with no blocked signals and the usual handlers, whatever this thread has.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int s : {SIGPIPE, SIGINT, SIGTERM, SIGHUP}) sigaddset(&defaults, s);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    int spawned = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    close(out[1]);
    close(err[1]);
    if (spawned != 0) {
        close(out[0]);
        close(err[0]);
        return result;
    }
    result.started = true;
    fcntl(out[0], F_SETFL, O_NONBLOCK);
    fcntl(err[0], F_SETFL, O_NONBLOCK);

    bool outOpen = true, errOpen = true, killed = false, reaped = false;
    int status = 0;
    while (outOpen || errOpen) {
        if (cancel && !killed) {
            kill(pid, SIGTERM);
            killed = true;
        }
        pollfd fds[2] = {{outOpen ? out[0] : -1, POLLIN, 0}, {errOpen ? err[0] : -1, POLLIN, 0}};
        poll(fds, 2, 100);
        if (outOpen) outOpen = ReadReady(out[0], result.output);
        if (errOpen) errOpen = ReadReady(err[0], result.errors);
        // A grandchild may hold the pipes open after the program ended: its end is what counts.
        if (!reaped && waitpid(pid, &status, WNOHANG) == pid) {
            reaped = true;
            if (outOpen) ReadReady(out[0], result.output);
            if (errOpen) ReadReady(err[0], result.errors);
            break;
        }
    }
    close(out[0]);
    close(err[0]);
    if (!reaped) waitpid(pid, &status, 0);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

using WayResult = FileDialogWayResult;

WayResult FromProgram(const DialogProgramResult& run, const FileDialogRequest& request) {
    WayResult result;
    if (!run.started) return result;
    if (run.exitCode == 0) {
        result.paths = SplitPathLines(run.output);
        if (request.kind != FileDialogRequest::OpenMany && result.paths.size() > 1) result.paths.resize(1);
        result.outcome = result.paths.empty() ? WayResult::Cancelled : WayResult::Chosen;
    } else if (run.exitCode == 1 && run.errors.find("cannot open display") == std::string::npos) {
        // Both programs answer a cancel with 1; GTK's failure to reach the display gives 1 too.
        result.outcome = WayResult::Cancelled;
    }
    return result;
}

}  // namespace

std::vector<std::string> DesktopPatterns(const std::vector<std::string>& patterns) {
    std::vector<std::string> out;
    for (const auto& p : patterns) out.push_back(p == "*.*" ? "*" : p);
    return out;
}

bool MatchesFileFilter(const std::string& name, const std::vector<std::string>& patterns) {
    return std::any_of(patterns.begin(), patterns.end(), [&](const std::string& p) {
        return p == "*.*" || p == "*" || fnmatch(p.c_str(), name.c_str(), FNM_PERIOD | FNM_CASEFOLD) == 0;
    });
}

fs::path StartFolder(const FileDialogRequest& request) {
    if (!request.folder.empty()) return request.folder;
    std::error_code ec;
    fs::path current = fs::current_path(ec);
    return ec ? fs::path("/") : current;
}

std::string WithDefaultExtension(const std::string& path, const std::string& extension) {
    if (extension.empty() || path.empty() || path.back() == '/') return path;
    if (fs::path(path).has_extension()) return path;
    return path + "." + extension;
}

std::vector<std::string> ZenityArguments(const FileDialogRequest& request, const std::string& parent) {
    std::vector<std::string> args = {"zenity", "--file-selection", "--title=" + request.title};
    if (request.kind == FileDialogRequest::OpenMany) {
        args.push_back("--multiple");
        args.push_back("--separator=\n");
    }
    // No overwrite question: the callers ask it themselves.
    if (request.kind == FileDialogRequest::Save) args.push_back("--save");
    args.push_back("--filename=" + StartPath(request));
    for (const auto& filter : request.filters) {
        std::string label = filter.label;
        std::replace(label.begin(), label.end(), '|', '/');  // '|' ends the name for zenity
        args.push_back("--file-filter=" + label + " | " + Join(DesktopPatterns(filter.patterns), " "));
    }
    if (!parent.empty()) {
        args.push_back("--attach=" + parent);
        args.push_back("--modal");
    }
    return args;
}

std::vector<std::string> KdialogArguments(const FileDialogRequest& request, const std::string& parent) {
    std::vector<std::string> args = {"kdialog", "--title", request.title};
    if (!parent.empty()) {
        args.push_back("--attach");
        args.push_back(parent);
    }
    if (request.kind == FileDialogRequest::OpenMany) {
        args.push_back("--multiple");
        args.push_back("--separate-output");
    }
    args.push_back(request.kind == FileDialogRequest::Save ? "--getsavefilename" : "--getopenfilename");
    args.push_back(StartPath(request));
    // KDE's filter list: "patterns|label" lines.
    std::vector<std::string> lines;
    for (const auto& filter : request.filters) {
        std::string label = filter.label;
        std::replace(label.begin(), label.end(), '\n', ' ');
        lines.push_back(Join(DesktopPatterns(filter.patterns), " ") + "|" + label);
    }
    if (!lines.empty()) args.push_back(Join(lines, "\n"));
    return args;
}

std::string ChooseDialogProgram() {
    if (Getenv("DISPLAY").empty() && Getenv("WAYLAND_DISPLAY").empty()) return {};
    bool kde = Getenv("XDG_CURRENT_DESKTOP").find("KDE") != std::string::npos;
    if (kde && OnPath("kdialog")) return "kdialog";
    if (OnPath("zenity")) return "zenity";
    if (OnPath("kdialog")) return "kdialog";
    return {};
}

std::vector<std::string> SplitPathLines(const std::string& output) {
    std::vector<std::string> paths;
    std::size_t start = 0;
    while (start < output.size()) {
        std::size_t end = output.find('\n', start);
        if (end == std::string::npos) end = output.size();
        std::string line = output.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) paths.push_back(line);
        start = end + 1;
    }
    return paths;
}

std::optional<std::string> FileUriToPath(const std::string& uri) {
    const std::string scheme = "file://";
    if (uri.size() < scheme.size() || strncasecmp(uri.c_str(), scheme.c_str(), scheme.size()) != 0) return std::nullopt;
    std::string rest = uri.substr(scheme.size());
    // "file://localhost/..." names this machine too; any other host is not a local file.
    if (rest.rfind("localhost/", 0) == 0) rest.erase(0, 9);
    if (rest.empty() || rest[0] != '/') return std::nullopt;
    std::string path;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] == '?' || rest[i] == '#') break;
        if (rest[i] != '%') {
            path += rest[i];
            continue;
        }
        if (i + 2 >= rest.size() || !std::isxdigit(static_cast<unsigned char>(rest[i + 1])) ||
            !std::isxdigit(static_cast<unsigned char>(rest[i + 2])))
            return std::nullopt;
        char byte = static_cast<char>(std::stoi(rest.substr(i + 1, 2), nullptr, 16));
        if (byte == '\0') return std::nullopt;
        path += byte;
        i += 2;
    }
    return path;
}

std::vector<std::string> ShowFileDialog(const FileDialogRequest& request) { return RunFileDialog(request).paths; }

FileDialogOutcome RunFileDialog(const FileDialogRequest& request) {
    FileDialogOutcome outcome;
    if (auto queued = TakeFileDialogAnswer()) {
        outcome.way = FileDialogWay::Queued;
        outcome.paths = std::move(*queued);
        return outcome;
    }
    const unsigned long xid = OwnerX11Window(request.owner);
    WayResult result;
    // A quit request while an outside chooser is open ends the dialog with nothing chosen.
    bool running = true;

    if (!Getenv("DBUS_SESSION_BUS_ADDRESS").empty()) {
        outcome.way = FileDialogWay::Portal;
        running = RunWhileDispatching(request.owner, [&](const std::atomic<bool>& cancel) {
            result = ShowPortalFileDialog(request, xid, cancel);
        });
        if (result.outcome == WayResult::Failed) VELL_REPORT("ShowFileDialog", "the desktop portal gave no dialog");
    }
    if (running && result.outcome == WayResult::Failed) {
        std::string program = ChooseDialogProgram();
        if (!program.empty()) {
            std::string parent = xid ? std::to_string(xid) : std::string();
            auto argv = program == "kdialog" ? KdialogArguments(request, parent) : ZenityArguments(request, parent);
            outcome.way = program == "kdialog" ? FileDialogWay::Kdialog : FileDialogWay::Zenity;
            DialogProgramResult run;
            running = RunWhileDispatching(request.owner,
                                          [&](const std::atomic<bool>& cancel) { run = RunProgram(argv, cancel); });
            result = FromProgram(run, request);
            if (result.outcome == WayResult::Failed)
                VELL_REPORT("ShowFileDialog", "%s gave no dialog (exit %d)", program.c_str(), run.exitCode);
        }
    }
    if (!running) return outcome;
    if (result.outcome == WayResult::Failed) {
        outcome.way = FileDialogWay::Own;
        result.paths = FileDialogWnd::Run(request);
    }
    if (request.kind == FileDialogRequest::Save)
        for (auto& path : result.paths) path = WithDefaultExtension(path, request.defaultExtension);
    outcome.paths = std::move(result.paths);
    return outcome;
}

FileDialogRequest BookFilesRequest(HWND owner) {
    FileDialogRequest request;
    request.kind = FileDialogRequest::OpenMany;
    request.title = "选择电子书";
    request.filters = {{"(*.epub)", {"*.epub"}}, {"所有文件   (*.*)", {"*.*"}}};
    request.owner = owner;
    return request;
}

FileDialogRequest CoverImageRequest(HWND owner) {
    FileDialogRequest request;
    request.kind = FileDialogRequest::Open;
    request.title = "选择封面图片";
    request.filters = {{"(图片文件)", {"*.*"}}};
    request.owner = owner;
    return request;
}

FileDialogRequest AppFileSaveRequest(HWND owner, const std::string& defaultName) {
    FileDialogRequest request;
    request.kind = FileDialogRequest::Save;
    request.title = "选择下载文件存放位置";
    request.filters = {{"(*.apk)", {"*.apk"}}, {"All   (*.*)", {"*.*"}}};
    request.defaultName = defaultName;
    request.defaultExtension = "apk";
    request.owner = owner;
    return request;
}

}  // namespace vell

namespace vell {
namespace {

unsigned long OwnerX11Window(HWND owner) {
    if (!owner) owner = GetTopLevelWindow(GetFocusWindow());
    return owner ? GetX11Window(owner) : 0;
}

}  // namespace
}  // namespace vell
