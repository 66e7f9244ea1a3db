#include "Folders.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <system_error>

namespace vell {

namespace {

fs::path EnvFolder(const char* name) {
    const char* v = std::getenv(name);
    if (v && *v == '/') return fs::path(v);
    return {};
}

fs::path XdgFolder(const char* var, const char* homeSuffix) {
    fs::path p = EnvFolder(var);
    if (!p.empty()) return p;
    fs::path home = EnvFolder("HOME");
    if (home.empty()) return {};
    return home / homeSuffix;
}

}  // namespace

fs::path DataRoot() {
    fs::path base = XdgFolder("XDG_DATA_HOME", ".local/share");
    if (base.empty()) return {};
    fs::path root = base / "vellstream";
    std::error_code ec;
    fs::create_directories(root, ec);  // a failure shows later, when a file cannot be written
    return root;
}

fs::path DataFolder(const std::string& name) {
    fs::path root = DataRoot();
    if (root.empty()) return {};
    fs::path dir = root / name;
    std::error_code ec;
    fs::create_directories(dir, ec);
    return dir;
}

fs::path ConfigFolder() {
    fs::path base = XdgFolder("XDG_CONFIG_HOME", ".config");
    return base.empty() ? fs::path() : base / "vellstream";
}

fs::path TempFolder() {
    fs::path t = EnvFolder("TMPDIR");
    return t.empty() ? fs::path("/tmp") : t;
}

fs::path ProcessTempFolderPath() {
    // Not cached: tests and callers may point $TMPDIR elsewhere between calls.
    return TempFolder() / (std::string(program_invocation_short_name) + "-" + std::to_string(getpid()));
}

fs::path ProcessTempFolder() {
    fs::path dir = ProcessTempFolderPath();
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return {};
    struct stat st {};
    // Somebody else's folder of that name is not ours to write into.
    if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid()) return {};
    return dir;
}

namespace {

// Whether the process is alive and still the named program of this user. A process id is
// reused, so a live process of another name or owner leaves the folder stale. When the
// answer cannot be read the folder is kept.
bool LiveProcessOf(pid_t pid, const std::string& program) {
    if (pid == getpid()) return true;
    if (kill(pid, 0) != 0) return errno != ESRCH && errno != EPERM;
    std::string proc = "/proc/" + std::to_string(pid);
    struct stat st {};
    if (stat(proc.c_str(), &st) != 0) return errno != ENOENT;
    if (st.st_uid != getuid()) return false;
    std::ifstream comm(proc + "/comm");
    std::string name;
    if (!std::getline(comm, name)) return true;
    // The kernel keeps the first 15 bytes of a program's name.
    return name == program.substr(0, 15);
}

// The process id of "<program>-<pid>", or 0 when the name is not of that form.
pid_t ProcessIdIn(const std::string& name, const std::string& program) {
    if (name.size() <= program.size() + 1 || name.compare(0, program.size(), program) != 0 ||
        name[program.size()] != '-')
        return 0;
    const char* first = name.data() + program.size() + 1;
    const char* last = name.data() + name.size();
    if (*first == '0') return 0;
    pid_t pid = 0;
    auto [end, ec] = std::from_chars(first, last, pid);
    return ec == std::errc() && end == last && pid > 0 ? pid : 0;
}

}  // namespace

int RemoveStaleProcessTempFolders(const std::vector<std::string>& programs) {
    fs::path temp = TempFolder();
    int removed = 0;
    std::error_code ec;
    for (fs::directory_iterator it(temp, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        for (const auto& program : programs) {
            pid_t pid = program.empty() ? 0 : ProcessIdIn(name, program);
            if (pid == 0) continue;
            struct stat st {};
            // Only real folders of this user; a link or somebody else's folder stays.
            if (lstat(it->path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid()) break;
            if (LiveProcessOf(pid, program)) break;
            std::error_code removeError;
            fs::remove_all(it->path(), removeError);
            if (!removeError) ++removed;
            break;
        }
    }
    return removed;
}

namespace {

// This process's share of the data root's "tmp" folder: a lock on a file beside it, held
// shared for the whole run. The file of the root it was taken in, so tests that move the root
// take a new one.
DataRootLockFile& Share() {
    static DataRootLockFile share;
    return share;
}

}  // namespace

bool ClearDataTempWhenAlone() {
    auto& share = Share();
    std::lock_guard lock(share.mutex);
    if (!share.Open("tmp.lock")) return false;
    bool alone = flock(share.fd, LOCK_EX | LOCK_NB) == 0;
    if (alone) {
        std::error_code ec;
        fs::remove_all(share.path.parent_path() / "tmp", ec);
    }
    // Back to a shared hold (waiting while another process empties the folder).
    while (flock(share.fd, LOCK_SH) != 0 && errno == EINTR) {}
    return alone;
}

fs::path ExecutableFolder() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::current_path(ec) : exe.parent_path();
}

fs::path ResourceFolder() {
    fs::path over = EnvFolder("VELLSTREAM_RESOURCES");
    if (!over.empty()) return over;
    fs::path beside = ExecutableFolder();
    std::error_code ec;
    if (fs::exists(beside / "Resource", ec) || fs::exists(beside / "skin", ec)) return beside;
    // Installed: <prefix>/bin/program -> <prefix>/share/vellstream
    return beside.parent_path() / "share" / "vellstream";
}

bool DataRootLockFile::Open(const char* name) {
    fs::path root = DataRoot();
    if (root.empty()) return false;
    fs::path wanted = root / name;
    if (fd >= 0 && path != wanted) {
        close(fd);
        fd = -1;
    }
    if (fd < 0) {
        fd = open(wanted.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) return false;
        path = wanted;
    }
    return true;
}

}  // namespace vell
