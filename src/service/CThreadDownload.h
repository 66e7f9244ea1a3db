#pragma once
// Downloads a built app to the target path and posts WM_TRANSFER_PROGRESS (percentage, the
// progress bar's key) while it runs, then WM_DOWNLOAD_DONE (wParam the item's identity key,
// lParam the task). result(): 0 success, -1 transfer error, -2 no attempt of the announced
// length.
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

protected:
    void Run() override;

private:
    HWND window_;
    WPARAM itemKey_;
    std::string downloadUrl_;
    std::filesystem::path targetPath_;
    TransferOwner owner_;
    int result_ = 0;
};

}  // namespace vell
