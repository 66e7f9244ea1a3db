#include "FileSystem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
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

bool SaveFile(const fs::path& path, std::string_view bytes) {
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
    fs::rename(tmp, path, ec);
    if (ec) {
        fs::remove(tmp, ec);
        return false;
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

bool RemoveTree(const fs::path& path) {
    std::error_code ec;
    fs::remove_all(path, ec);
    return !ec;
}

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
    try {
        std::thread([paths = std::move(paths)] {
            for (const auto& path : paths) RemoveTree(path);
        }).detach();
    } catch (const std::system_error&) {
        for (const auto& path : paths) RemoveTree(path);
    }
}

}  // namespace vell
