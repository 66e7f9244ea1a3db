#pragma once
// Uploads one packed app (its request document, then its archive) and posts
// WM_TRANSFER_PROGRESS (percentage, the progress bar's key) while it runs, then
// WM_UPLOAD_DONE (wParam the item's identity key, lParam the task).
#include <filesystem>
#include <string>

#include "NetTransport.h"
#include "app/TaskThread.h"
#include "platform/WinTypes.h"

namespace vell {

class CThreadPublish : public TaskThread {
public:
    // contentId and appFolder are copies of the app record's ContentId and path.
    CThreadPublish(HWND window, WPARAM itemKey, LPARAM progressBar, std::string contentId,
                   std::filesystem::path appFolder);
    // Packs the upload archive (unless it exists) and writes the upload request on the task's
    // thread before the transfer; a window must not wait for a large app to be packed.
    void PrepareFirst() { prepare_ = true; }
    // The archive could not be packed, so nothing was sent.
    bool PackFailed() const { return packFailed_; }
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
    TransferOwner owner_;
    std::string status_;
    bool prepare_ = false;
    bool packFailed_ = false;
};

}  // namespace vell
