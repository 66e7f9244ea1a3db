#pragma once
// Uploads one packed app (its request document, then its archive) and posts
// WM_TRANSFER_PROGRESS (percentage, the progress bar's key) while it runs, then
// WM_UPLOAD_DONE (wParam the item's identity key, lParam the task).
#include <atomic>
#include <filesystem>
#include <string>

#include "NetTransport.h"
#include "ServiceUrls.h"
#include "app/TaskThread.h"
#include "platform/WinTypes.h"

namespace vell {

class CThreadPublish : public TaskThread {
public:
    // contentId and appFolder are copies of the app record's ContentId and path. The upload
    // address and the transfer options are those of the settings when the task is made, unless
    // given.
    CThreadPublish(HWND window, WPARAM itemKey, LPARAM progressBar, std::string contentId,
                   std::filesystem::path appFolder, std::string uploadAddress = ServiceUrls::FromSettings().upload,
                   TransportOptions options = TransportOptions::FromSettings());
    // Packs the upload archive (unless an intact one exists, or afresh with `repack`) and
    // writes the upload request on the task's thread before the transfer; a window must not
    // wait for a large app to be packed. The task then also takes the data root's upload slot
    // first, waiting on its own thread while another program of ours uploads.
    void PrepareFirst(bool repack = false) {
        prepare_ = true;
        repack_ = repack;
    }
    // The archive could not be packed, so nothing was sent.
    bool PackFailed() const { return packFailed_; }
    // The archive was packed anew, asked for or because the earlier one was damaged.
    bool Repacked() const { return repacked_; }
    // The task waited for another program's upload before its own.
    bool WaitedForSlot() const { return waited_; }
    // Ends a wait for the upload slot early (the task then reports an empty status).
    void Cancel() { cancel_ = true; }
    ~CThreadPublish() override;

    WPARAM itemKey() const { return itemKey_; }
    // The service's upload status after the run: "1" accepted, anything else a retry.
    const std::string& status() const { return status_; }
    std::uint64_t totalSize() const { return owner_.totalSize; }

protected:
    void Run() override;

private:
    HWND window_;
    WPARAM itemKey_;
    std::string contentId_;
    std::filesystem::path appFolder_;
    std::string uploadAddress_;
    TransportOptions options_;
    TransferOwner owner_;
    std::string status_;
    bool prepare_ = false;
    bool repack_ = false;
    bool packFailed_ = false;
    bool repacked_ = false;
    bool waited_ = false;
    std::atomic<bool> cancel_{false};
};

}  // namespace vell
