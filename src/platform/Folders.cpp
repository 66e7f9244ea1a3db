#include "Folders.h"

#include <cerrno>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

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

fs::path ProcessTempFolder() {
    // Not cached: tests and callers may point $TMPDIR elsewhere between calls.
    fs::path dir = TempFolder() / (std::string(program_invocation_short_name) + "-" + std::to_string(getpid()));
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return {};
    struct stat st {};
    // Somebody else's folder of that name is not ours to write into.
    if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid()) return {};
    return dir;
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

}  // namespace vell
