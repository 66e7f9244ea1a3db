#include "CThreadDownload.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "app/MessageNumbers.h"
#include "platform/FileSystem.h"
#include "platform/Folders.h"
#include "platform/MessageQueue.h"
#include "platform/Random.h"

namespace vell {

namespace {

namespace fs = std::filesystem;

constexpr const char kRecordFolder[] = "downloads";
constexpr const char kRecordHeader[] = "vellstream-download 1";
constexpr const char kTemporaryMark[] = ".vellstream-download-";

// When the process started, in clock ticks since boot (field 22 of /proc/<pid>/stat); with
// the id it tells a process from a later one that got the same id. 0 when unknown.
unsigned long long StartTimeOf(long pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(in, text)) return 0;
    // The name in parentheses may hold blanks and parentheses; the fields follow the last ")".
    auto close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(text.substr(close + 1));
    std::string field;
    // Field 3 (the state) is the first after the name; the start time is field 22.
    for (int n = 3; n < 22 && fields >> field; ++n) {}
    unsigned long long start = 0;
    return fields >> start ? start : 0;
}

bool ProcessGone(long pid, unsigned long long start) {
    if (pid <= 0) return true;
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return true;
    unsigned long long now = StartTimeOf(pid);
    return start != 0 && now != 0 && now != start;
}

// A leftover is removed only when it is a regular file (a link is not followed).
bool RemoveLeftover(const fs::path& file) {
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0) return false;
    return S_ISREG(st.st_mode) && ::unlink(file.c_str()) == 0;
}

fs::path RecordFolder() { return DataFolder(kRecordFolder); }

}  // namespace

CThreadDownload::CThreadDownload(HWND window, WPARAM itemKey, LPARAM progressBar, std::string downloadUrl,
                                 std::filesystem::path targetPath, Placement placement, TransportOptions options)
    : window_(window),
      itemKey_(itemKey),
      downloadUrl_(std::move(downloadUrl)),
      targetPath_(std::move(targetPath)),
      temporaryPath_(TemporaryPathFor(targetPath_)),
      placement_(placement),
      options_(options) {
    owner_.window = window;
    owner_.progressBar = progressBar;
    fs::path records = RecordFolder();
    if (!records.empty()) recordPath_ = records / (std::to_string(::getpid()) + "-" + RandomHex(8));
}

CThreadDownload::~CThreadDownload() {
    Join();
    if (placed_ && placement_ == Placement::AtTargetPath) {
        // The owner has renamed the file by now (or left it): that rename reaches the disk too.
        fs::path folder = targetPath_.parent_path();
        SyncFolder(folder.empty() ? fs::path(".") : folder);
    }
    // Whatever the transfer left, also when the task never ran.
    RemoveLeftover(temporaryPath_);
    Unrecord();
}

fs::path CThreadDownload::TemporaryPathFor(const fs::path& target) {
    std::string name = target.filename().string();
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0) name.resize(name.size() - 4);
    return target.parent_path() / ("." + name + kTemporaryMark + std::to_string(::getpid()));
}

bool CThreadDownload::Record(const std::vector<fs::path>& files) const {
    if (recordPath_.empty()) return false;
    std::string text = std::string(kRecordHeader) + "\npid " + std::to_string(::getpid()) + "\nstart " +
                       std::to_string(StartTimeOf(::getpid())) + "\n";
    for (const auto& file : files) {
        std::error_code ec;
        fs::path whole = fs::absolute(file, ec);
        text += "file " + (ec ? file : whole).string() + "\n";
    }
    // Synced: after a power cut the record is there whenever the file it names may be.
    return SaveFile(recordPath_, text, true);
}

void CThreadDownload::Unrecord() const {
    if (!recordPath_.empty()) DeleteFileAt(recordPath_);
}

void CThreadDownload::Abandon() const {
    RemoveLeftover(temporaryPath_);
    if (placement_ == Placement::AtTargetPath && placed_) RemoveLeftover(targetPath_);
    Unrecord();
}

int CThreadDownload::RemoveAbandonedDownloads() {
    fs::path records = RecordFolder();
    if (records.empty()) return 0;
    int removed = 0;
    for (const std::string& name : ListFolder(records)) {
        fs::path record = records / name;
        // A record being written has a temporary name; one that a killed process was writing
        // names nothing yet and just goes.
        if (name.find(".part-") != std::string::npos) {
            if (ProcessGone(std::atol(name.c_str()), 0)) DeleteFileAt(record);
            continue;
        }
        if (!IsRegularFile(record)) continue;
        auto text = FileSize(record).value_or(0) <= 64 * 1024 ? LoadFile(record) : std::nullopt;
        if (!text) continue;
        std::istringstream in(*text);
        std::string line;
        if (!std::getline(in, line) || line != kRecordHeader) continue;
        long pid = 0;
        unsigned long long start = 0;
        std::vector<fs::path> files;
        while (std::getline(in, line)) {
            if (line.rfind("pid ", 0) == 0) pid = std::atol(line.c_str() + 4);
            else if (line.rfind("start ", 0) == 0) start = std::strtoull(line.c_str() + 6, nullptr, 10);
            else if (line.rfind("file ", 0) == 0) files.emplace_back(line.substr(5));
        }
        if (!ProcessGone(pid, start)) continue;
        for (const auto& file : files)
            if (RemoveLeftover(file)) ++removed;
        DeleteFileAt(record);
    }
    return removed;
}

bool CThreadDownload::PutInPlace() {
    // The user's file, not one of our private ones: it gets the user's usual mode.
    ::chmod(temporaryPath_.c_str(), static_cast<mode_t>(UserFileMode()));
    if (!SyncFile(temporaryPath_)) {
        failure_ = "the file could not be written to the disk";
        return false;
    }
    // Before the rename, the record names the file under its new name as well: a kill between
    // this task and the owner's rename must not leave it for ever.
    if (placement_ == Placement::AtTargetPath) Record({temporaryPath_, targetPath_});
    std::error_code ec;
    fs::rename(temporaryPath_, targetPath_, ec);
    if (ec) {
        failure_ = "the file could not be put in place: " + ec.message();
        return false;
    }
    placed_ = true;
    fs::path folder = targetPath_.parent_path();
    SyncFolder(folder.empty() ? fs::path(".") : folder);
    return true;
}

void CThreadDownload::Run() {
    // Leftovers of earlier runs that were killed go first.
    RemoveAbandonedDownloads();
    // Without a record (no data root) the download still runs; only a kill would leave its file.
    Record({temporaryPath_});
    {
        NetTransport transport(&owner_, options_);
        result_ = transport.DownloadWithProgress(downloadUrl_, temporaryPath_);
        failure_ = transport.failure;
    }
    if (result_ == 0 && !PutInPlace()) result_ = -1;
    if (result_ != 0) RemoveLeftover(temporaryPath_);
    // Recorded until the owner has taken the file (see the destructor), or done now.
    if (result_ != 0 || placement_ == Placement::ReplaceTarget) Unrecord();
    PostMessage(window_, WM_DOWNLOAD_DONE, itemKey_, reinterpret_cast<LPARAM>(this));
}

}  // namespace vell
