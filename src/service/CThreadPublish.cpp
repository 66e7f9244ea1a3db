#include "CThreadPublish.h"

#include "PublishPackage.h"
#include "UploadSlot.h"
#include "app/DiagnosticLog.h"
#include "app/MessageNumbers.h"
#include "platform/FileSystem.h"
#include "platform/MessageQueue.h"

namespace vell {

CThreadPublish::CThreadPublish(HWND window, WPARAM itemKey, LPARAM progressBar, std::string contentId,
                               std::filesystem::path appFolder, std::string uploadAddress, TransportOptions options)
    : window_(window),
      itemKey_(itemKey),
      contentId_(std::move(contentId)),
      appFolder_(std::move(appFolder)),
      uploadAddress_(std::move(uploadAddress)),
      options_(options) {
    owner_.window = window;
    owner_.progressBar = progressBar;
}

CThreadPublish::~CThreadPublish() {
    // A window that goes must not wait for another program's upload to end.
    cancel_ = true;
    Join();
}

void CThreadPublish::Run() {
    auto requestPath = appFolder_ / "uploadRequest.xml";
    auto archivePath = appFolder_ / (contentId_ + ".zip");
    // Packing and both steps go under the slot: two programs on one data root would pack into
    // the same files and answer each other's replies otherwise. A caller that prepares itself
    // (the command line) holds the slot already.
    UploadSlot slot;
    if (prepare_) {
        auto taken = slot.Take([this] { return cancel_.load(); }, [this] { waited_ = true; });
        if (taken == UploadSlot::Outcome::Stopped) {
            status_.clear();
            PostMessage(window_, WM_UPLOAD_DONE, itemKey_, reinterpret_cast<LPARAM>(this));
            return;
        }
        PreparedUpload prepared = PublishPackage::Prepare(appFolder_, contentId_, repack_);
        repacked_ = prepared.packed && (repack_ || prepared.damaged);
        if (!prepared.archiveReady) {
            packFailed_ = true;
            status_.clear();
            slot.Release();
            PostMessage(window_, WM_UPLOAD_DONE, itemKey_, reinterpret_cast<LPARAM>(this));
            return;
        }
    }
    owner_.totalSize = FileSize(archivePath).value_or(0);
    {
        NetTransport transport(&owner_, options_);
        if (transport.UpFiles(archivePath, uploadAddress_, requestPath, contentId_) != 0) {
            VELL_REPORT("CThreadPublish::Run", "上传失败");
        }
        status_ = transport.uploadStatus;
    }
    slot.Release();
    PostMessage(window_, WM_UPLOAD_DONE, itemKey_, reinterpret_cast<LPARAM>(this));
}

}  // namespace vell
