#include "CThreadDownload.h"

#include "app/MessageNumbers.h"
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
    }
    PostMessage(window_, WM_DOWNLOAD_DONE, itemKey_, reinterpret_cast<LPARAM>(this));
}

}  // namespace vell
