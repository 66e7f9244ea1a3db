#include "CThreadPublish.h"

#include "PublishPackage.h"

#include "ServiceUrls.h"
#include "app/DiagnosticLog.h"
#include "app/MessageNumbers.h"
#include "platform/FileSystem.h"
#include "platform/MessageQueue.h"

namespace vell {

CThreadPublish::CThreadPublish(HWND window, WPARAM itemKey, LPARAM progressBar, std::string contentId,
                               std::filesystem::path appFolder)
    : window_(window), itemKey_(itemKey), contentId_(std::move(contentId)), appFolder_(std::move(appFolder)) {
    owner_.window = window;
    owner_.progressBar = progressBar;
}

CThreadPublish::~CThreadPublish() { Join(); }

void CThreadPublish::Run() {
    std::string address = ServiceUrls::FromSettings().upload;
    auto requestPath = appFolder_ / "uploadRequest.xml";
    auto archivePath = appFolder_ / (contentId_ + ".zip");
    if (prepare_ && !PublishPackage::Prepare(appFolder_, contentId_).archiveReady) {
        packFailed_ = true;
        status_.clear();
        PostMessage(window_, WM_UPLOAD_DONE, itemKey_, reinterpret_cast<LPARAM>(this));
        return;
    }
    owner_.totalSize = FileSize(archivePath).value_or(0);
    {
        NetTransport transport(&owner_);
        if (transport.UpFiles(archivePath, address, requestPath, contentId_) != 0) {
            VELL_REPORT("CThreadPublish::Run", "上传失败");
        }
        status_ = transport.uploadStatus;
    }
    PostMessage(window_, WM_UPLOAD_DONE, itemKey_, reinterpret_cast<LPARAM>(this));
}

}  // namespace vell
