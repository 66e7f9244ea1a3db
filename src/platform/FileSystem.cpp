#include "FileSystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <system_error>
#include <thread>

#include "Random.h"

namespace vell {

namespace {
unsigned& StartUmask() {
    static unsigned mask = [] {
        mode_t old = umask(022);
        umask(old);
        return static_cast<unsigned>(old);
    }();
    return mask;
}

// The umask in force, kept here because reading it means changing it.
std::atomic<bool> g_privateModes{false};

unsigned CurrentUmask() { return g_privateModes.load() ? 077u : StartUmask(); }

// Removes `name` in the folder `at` and, for a folder, everything in it. Entries are reached
// through the folder opened, never through a link. An entry that is gone when its turn comes
// was taken by another remover (a background removal of the same tree) and counts as removed.
bool RemoveEntryAt(int at, const char* name) {
    struct stat st {};
    if (fstatat(at, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
    if (!S_ISDIR(st.st_mode)) return unlinkat(at, name, 0) == 0 || errno == ENOENT;
    int fd = openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT;
    DIR* folder = fdopendir(fd);
    if (!folder) {
        close(fd);
        return false;
    }
    bool ok = true;
    // Another pass when the folder is still not empty: a listing need not show entries that
    // moved while it was read.
    for (int pass = 0; pass < 3; ++pass) {
        rewinddir(folder);
        while (dirent* entry = readdir(folder)) {
            if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
            ok = RemoveEntryAt(dirfd(folder), entry->d_name) && ok;
        }
        if (!ok) break;
        if (unlinkat(at, name, AT_REMOVEDIR) == 0 || errno == ENOENT) {
            closedir(folder);
            return true;
        }
        if (errno != ENOTEMPTY && errno != EEXIST) break;
    }
    closedir(folder);
    return false;
}

struct BackgroundRemovals {
    std::mutex mutex;
    std::condition_variable idle;
    int running = 0;
};

// Never destroyed: a removal thread may still be ending while the program's statics go.
BackgroundRemovals& Removals() {
    static BackgroundRemovals* removals = new BackgroundRemovals;
    return *removals;
}

}  // namespace

unsigned UsePrivateFileModes() {
    unsigned old = StartUmask();
    umask(077);
    g_privateModes.store(true);
    return 0666u & ~old;
}

unsigned UserFileMode() { return 0666u & ~StartUmask(); }

bool TightenMode(const fs::path& path, unsigned allowed) {
    // Opened without following a link, so the mode changed is the one of what was checked.
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return false;
    struct stat st {};
    bool ok = fstat(fd, &st) == 0 && (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) && st.st_uid == getuid();
    if (ok) {
        mode_t wanted = st.st_mode & static_cast<mode_t>(allowed) & 07777;
        if (wanted != (st.st_mode & 07777)) ok = fchmod(fd, wanted) == 0;
    }
    close(fd);
    return ok;
}

std::optional<std::string> LoadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::error_code ec;
    if (fs::is_directory(path, ec)) return std::nullopt;
    // Read in large blocks: whole books pass through here when they are protected and packed.
    std::string data;
    auto size = fs::file_size(path, ec);
    if (!ec) {
        data.resize(size);
        in.read(data.data(), static_cast<std::streamsize>(size));
        data.resize(static_cast<std::size_t>(in.gcount()));
        if (in.bad()) return std::nullopt;
        in.clear();
    }
    // Whatever is there beyond the size first seen (a file still growing, or no size at all).
    char block[65536];
    while (in.read(block, sizeof block) || in.gcount() > 0) data.append(block, static_cast<std::size_t>(in.gcount()));
    if (in.bad()) return std::nullopt;
    return data;
}

bool SaveFile(const fs::path& path, std::string_view bytes, bool durable) {
    fs::path tmp = path;
    tmp += ".part-" + RandomHex(6);
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out) return false;
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        out.flush();
        if (!out) {
            out.close();
            std::error_code ec;
            fs::remove(tmp, ec);
            return false;
        }
    }
    std::error_code ec;
    if (durable && !SyncFile(tmp)) {
        fs::remove(tmp, ec);
        return false;
    }
    fs::rename(tmp, path, ec);
    if (ec) {
        fs::remove(tmp, ec);
        return false;
    }
    if (durable) {
        fs::path folder = path.parent_path();
        return SyncFolder(folder.empty() ? fs::path(".") : folder);
    }
    return true;
}

bool CopyFileOverwrite(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    if (!fs::is_regular_file(from, ec)) return false;
    if (!fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec) || ec) return false;
    // A copy takes its source's mode; it gets the mode of a file made here instead, so that a
    // picture copied into an app folder is as private as the rest of it.
    auto mode = static_cast<unsigned>(fs::status(from, ec).permissions()) & 0777u & ~CurrentUmask();
    fs::permissions(to, static_cast<fs::perms>(mode), fs::perm_options::replace, ec);
    return true;
}

bool MoveEntry(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::rename(from, to, ec);
    if (!ec) return true;
    if (ec != std::errc::cross_device_link) return false;
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
    if (ec) return false;
    fs::remove_all(from, ec);
    return true;
}

bool DeleteFileAt(const fs::path& path) {
    std::error_code ec;
    if (fs::is_directory(path, ec)) return false;
    return fs::remove(path, ec) && !ec;
}

bool RemoveTree(const fs::path& path) { return RemoveEntryAt(AT_FDCWD, path.c_str()); }

bool CreateFolders(const fs::path& path) {
    std::error_code ec;
    fs::create_directories(path, ec);
    return !ec && fs::is_directory(path, ec);
}

bool Exists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

bool IsFolder(const fs::path& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

std::optional<std::uint64_t> FileSize(const fs::path& path) {
    std::error_code ec;
    auto size = fs::file_size(path, ec);
    if (ec) return std::nullopt;
    return size;
}

std::vector<std::string> ListFolder(const fs::path& path) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

void RemoveTreesInBackground(std::vector<fs::path> paths) {
    if (paths.empty()) return;
    BackgroundRemovals& removals = Removals();
    {
        std::lock_guard lock(removals.mutex);
        ++removals.running;
    }
    auto removeAll = [](const std::vector<fs::path>& trees) {
        for (const auto& path : trees) RemoveTree(path);
        BackgroundRemovals& done = Removals();
        std::lock_guard lock(done.mutex);
        if (--done.running == 0) done.idle.notify_all();
    };
    try {
        std::thread([paths, removeAll] { removeAll(paths); }).detach();
    } catch (const std::system_error&) {
        removeAll(paths);
    }
}

void WaitForBackgroundRemovals() {
    BackgroundRemovals& removals = Removals();
    std::unique_lock lock(removals.mutex);
    removals.idle.wait(lock, [&] { return removals.running == 0; });
}

namespace {

bool SyncPath(const fs::path& path, int flags) {
    int fd;
    do {
        fd = ::open(path.c_str(), flags | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return false;
    int rc;
    do {
        rc = ::fsync(fd);
    } while (rc != 0 && errno == EINTR);
    ::close(fd);
    return rc == 0;
}

}  // namespace

bool SyncFile(const fs::path& path) { return SyncPath(path, O_RDONLY | O_NONBLOCK); }

bool SyncFolder(const fs::path& path) { return SyncPath(path.empty() ? fs::path(".") : path, O_RDONLY | O_DIRECTORY); }

bool IsRegularFile(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace vell
