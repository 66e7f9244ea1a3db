#pragma once
// Downloads a built app to the target path and posts WM_TRANSFER_PROGRESS (percentage, the
// progress bar's key) while it runs, then WM_DOWNLOAD_DONE (wParam the item's identity key,
// lParam the task). result(): 0 success, -1 transfer error (also an address that is not http
// or https), -2 no attempt of the announced length. A complete file gets the user's file mode.
#include <filesystem>
#include <string>

#include "NetTransport.h"
#include "app/TaskThread.h"
#include "platform/WinTypes.h"

namespace vell {

class CThreadDownload : public TaskThread {
public:
    CThreadDownload(HWND window, WPARAM itemKey, LPARAM progressBar, std::string downloadUrl,
                    std::filesystem::path targetPath);
    ~CThreadDownload() override;

    WPARAM itemKey() const { return itemKey_; }
    int result() const { return result_; }
    const std::filesystem::path& targetPath() const { return targetPath_; }
    // Why the download failed, in words (for the command line); empty after a success.
    const std::string& failure() const { return failure_; }

protected:
    void Run() override;

private:
    HWND window_;
    WPARAM itemKey_;
    std::string downloadUrl_;
    std::filesystem::path targetPath_;
    TransferOwner owner_;
    int result_ = 0;
    std::string failure_;
};

}  // namespace vell
