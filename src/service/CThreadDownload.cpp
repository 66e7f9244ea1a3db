#include "CThreadDownload.h"

#include <sys/stat.h>

#include "app/MessageNumbers.h"
#include "platform/FileSystem.h"
#include "platform/MessageQueue.h"

namespace vell {

CThreadDownload::CThreadDownload(HWND window, WPARAM itemKey, LPARAM progressBar, std::string downloadUrl,
                                 std::filesystem::path targetPath)
    : window_(window), itemKey_(itemKey), downloadUrl_(std::move(downloadUrl)), targetPath_(std::move(targetPath)) {
    owner_.window = window;
    owner_.progressBar = progressBar;
}

CThreadDownload::~CThreadDownload() { Join(); }

void CThreadDownload::Run() {
    {
        NetTransport transport(&owner_);
        result_ = transport.DownloadWithProgress(downloadUrl_, targetPath_);
        failure_ = transport.failure;
    }
    // The file is the user's, not one of our private ones: it gets the user's usual mode
    // once it is complete (the rename that drops ".tmp" keeps it).
    if (result_ == 0) ::chmod(targetPath_.c_str(), static_cast<mode_t>(UserFileMode()));
    PostMessage(window_, WM_DOWNLOAD_DONE, itemKey_, reinterpret_cast<LPARAM>(this));
}

}  // namespace vell
