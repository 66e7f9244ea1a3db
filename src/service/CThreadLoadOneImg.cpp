/*
 * Fetches one app picture into the data root's tmp folder on the task's own thread, under a
 * cleaned name that stays a single file name in that folder. A picture already there is reused
 * without a request. A failed fetch leaves no file and an empty path, which the receiver shows as
 * the default picture.
 */
#include "CThreadLoadOneImg.h"

#include "app/MessageNumbers.h"
#include "platform/FileSystem.h"
#include "platform/Folders.h"
#include "platform/MessageQueue.h"

namespace vell {

CThreadLoadOneImg::CThreadLoadOneImg(HWND window, WPARAM itemKey, bool hasRecord, std::string pictureName,
                                     std::string pictureUrl, TransportOptions options)
    : window_(window),
      itemKey_(itemKey),
      hasRecord_(hasRecord),
      pictureName_(std::move(pictureName)),
      pictureUrl_(std::move(pictureUrl)),
      options_(options) {
    owner_.window = window;
}

CThreadLoadOneImg::~CThreadLoadOneImg() { Join(); }

std::optional<std::string> CThreadLoadOneImg::CleanPictureName(const std::string& name) {
    // For example, "a/../b" becomes "a_.._b", while ".." on its own yields no name at all.
    std::string clean = name;
    for (char& c : clean) {
        auto u = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\' || u < 0x20 || u == 0x7F) c = '_';
    }
    if (clean.empty() || clean == "." || clean == "..") return std::nullopt;
    return clean;
}

void CThreadLoadOneImg::Run() {
    auto name = CleanPictureName(pictureName_);
    auto folder = DataFolder("tmp");
    if (hasRecord_ && !pictureUrl_.empty() && name && !folder.empty()) {
        picturePath_ = folder / *name;
        if (!Exists(picturePath_)) {
            NetTransport transport(&owner_, options_);
            if (transport.DownloadWithoutProgress(pictureUrl_, picturePath_) != 0) {
                // The partial file is deleted too, so a later run's Exists check does not take it
                // for a complete picture.
                DeleteFileAt(picturePath_);
                picturePath_.clear();
            }
        }
    }
    PostMessage(window_, WM_PICTURE_DONE, reinterpret_cast<WPARAM>(this), 0);
}

}  // namespace vell
