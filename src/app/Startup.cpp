#include "Startup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <system_error>

#include "DiagnosticLog.h"
#include "platform/FileSystem.h"
#include "platform/Folders.h"

namespace vell {

namespace {

namespace fs = std::filesystem;

// Folders of the data root whose files hold keys, sign-ins, replies with user ids and logs.
constexpr const char* kPrivateFileFolders[] = {"data", "log", "config", "tmp"};

void TightenFilesIn(const fs::path& folder) {
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file(ec) && !it->is_symlink(ec)) TightenMode(it->path(), 0600);
}

void TightenDataRoot() {
    fs::path root = DataRoot();
    if (root.empty()) return;
    TightenMode(root, 0700);
    TightenFilesIn(root);
    std::error_code ec;
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->is_symlink(ec) || !it->is_directory(ec)) continue;
        TightenMode(it->path(), 0700);
    }
    for (const char* name : kPrivateFileFolders) TightenFilesIn(root / name);
    // Each app folder too; the books in them are behind the folder's mode.
    for (fs::directory_iterator it(root / "books", ec), end; !ec && it != end; it.increment(ec))
        if (!it->is_symlink(ec) && it->is_directory(ec)) TightenMode(it->path(), 0700);

    // The settings file holds the pass phrases of the store and the merchant request.
    fs::path settings = DefaultSettingsPath();
    if (!settings.empty() && Exists(settings)) {
        TightenMode(settings.parent_path(), 0700);
        TightenMode(settings, 0600);
    }
}

}  // namespace

StartupResult PrepareProcess(const std::filesystem::path& settingsFile) {
    StartupResult result;
    auto path = settingsFile.empty() ? DefaultSettingsPath() : settingsFile;
    if (!settingsFile.empty() && !std::filesystem::exists(settingsFile)) {
        result.ok = false;
        result.error = settingsFile.string() + ": no such settings file";
        return result;
    }
    SettingsLoad load = LoadSettings(path);
    for (const auto& w : load.warnings) std::fprintf(stderr, "vellstream: %s\n", w.c_str());
    if (!load.ok) {
        result.ok = false;
        result.error = load.error;
        return result;
    }
    SetCurrentSettings(load.settings);

    // Without a data root the log name stays relative to the working folder.
    std::filesystem::path logFolder = DataFolder("log");
    DiagnosticLog::SetPath(logFolder.empty() ? std::filesystem::path("Vellstream.log") : logFolder / "Vellstream.log");
    DiagnosticLog::SetThreshold(load.settings.logThreshold);
    CleanUpAfterEarlierRuns();
    return result;
}

void CleanUpAfterEarlierRuns() {
    TightenDataRoot();
    // Both programs share the temporary folder; a test program's own leftovers count too.
    RemoveStaleProcessTempFolders({"vellstream", "vellstream-cli", program_invocation_short_name});
    ClearDataTempWhenAlone();
}

namespace {

// This process's hold on the data root: an open file description lock, which changes from
// exclusive to shared atomically (a flock is let go and taken again in between).
DataRootLockFile& Hold() {
    static DataRootLockFile hold;
    return hold;
}

bool LockWhole(int fd, short type, bool wait) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    int rc;
    do {
        rc = fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock);
    } while (rc != 0 && errno == EINTR);
    return rc == 0;
}

}  // namespace

bool RunWhenAloneOnDataRoot(const std::function<void()>& work) {
    DataRootLockFile& hold = Hold();
    std::lock_guard guard(hold.mutex);
    if (!hold.Open("books.lock")) return false;
    // Shared from the end of this call to the end of the run, however `work` ends; a start that
    // was not alone waits for that while the one that is does its work.
    struct Share {
        int fd;
        ~Share() { LockWhole(fd, F_RDLCK, true); }
    } share{hold.fd};
    bool alone = LockWhole(hold.fd, F_WRLCK, false);
    if (alone && work) work();
    return alone;
}

void RemoveProcessFiles() {
    // The book list removes its unpacked books below this folder on a thread of its own; that
    // ends first, or this removal would race it and a removal still running would be cut off.
    WaitForBackgroundRemovals();
    fs::path own = ProcessTempFolderPath();
    struct stat st {};
    // A folder of that name that is not ours was never used, so it is not ours to remove.
    if (lstat(own.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid()) RemoveTree(own);
}

}  // namespace vell
