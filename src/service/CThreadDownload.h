#pragma once
// Downloads a built app and posts WM_TRANSFER_PROGRESS (percentage, the progress bar's key)
// while it runs, then WM_DOWNLOAD_DONE (wParam the item's identity key, lParam the task).
// result(): 0 success, -1 transfer error (also an address that is not http or https, or a file
// that could not be put on the disk), -2 no attempt of the announced length. A complete file
// gets the user's file mode.
//
// The transfer is written to a temporary file beside the target whose name says what it is
// (".<name>.vellstream-download-<pid>"), recorded in the data root's "downloads" folder with
// this process's id while it exists: a download or a start of a later process removes those
// of processes that are gone (RemoveAbandonedDownloads). A complete file is synced before it
// takes its place and the folder after, so that after a power cut the file there is the old
// one or the whole new one. A failed download leaves nothing behind.
#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "NetTransport.h"
#include "app/TaskThread.h"
#include "platform/WinTypes.h"

namespace vell {

class CThreadDownload : public TaskThread {
public:
    // Where the complete file goes.
    enum class Placement {
        // At the target path, which the owner then renames (the window gives the chosen name
        // with ".tmp" added, and drops it once the task is done). The file is recorded until
        // the task is deleted, and the task's folder is synced once more then, so that the
        // owner's rename is on the disk too.
        AtTargetPath,
        // In place of the target itself: the task replaces the file there when complete.
        ReplaceTarget,
    };

    // The transfer options are those of the settings when the task is made, unless given.
    CThreadDownload(HWND window, WPARAM itemKey, LPARAM progressBar, std::string downloadUrl,
                    std::filesystem::path targetPath, Placement placement = Placement::AtTargetPath,
                    TransportOptions options = TransportOptions::FromSettings());
    ~CThreadDownload() override;

    WPARAM itemKey() const { return itemKey_; }
    int result() const { return result_; }
    const std::filesystem::path& targetPath() const { return targetPath_; }
    // The file the transfer is written to while it runs.
    const std::filesystem::path& temporaryPath() const { return temporaryPath_; }
    // Why the download failed, in words (for the command line); empty after a success.
    const std::string& failure() const { return failure_; }

    // The temporary file of a download to `target` in this process. A trailing ".tmp" (the
    // window's) is not part of the name.
    static std::filesystem::path TemporaryPathFor(const std::filesystem::path& target);
    // Removes the temporary files recorded by downloads whose process is gone, and their
    // records. Returns how many files went.
    static int RemoveAbandonedDownloads();
    // Removes what this task wrote and recorded, for an owner that ends before it could
    // (the command line on a forced end); safe from a signal-handling thread.
    void Abandon() const;

protected:
    void Run() override;

private:
    // Writes the record naming `files`; false when it cannot be written.
    bool Record(const std::vector<std::filesystem::path>& files) const;
    void Unrecord() const;
    // Syncs the complete temporary file and moves it to the target path; false (with failure_)
    // when the disk did not take it.
    bool PutInPlace();

    HWND window_;
    WPARAM itemKey_;
    std::string downloadUrl_;
    std::filesystem::path targetPath_;
    std::filesystem::path temporaryPath_;
    std::filesystem::path recordPath_;
    Placement placement_;
    TransportOptions options_;
    TransferOwner owner_;
    int result_ = 0;
    std::atomic<bool> placed_{false};
    std::string failure_;
};

}  // namespace vell
