#pragma once
// Fetches the picture of one published app into tmp/ (unless it is there already) and posts
// WM_PICTURE_DONE (wParam the task). The receiver finds the item by itemKey() and shows
// picturePath(), or the default picture when that is empty.
#include <filesystem>
#include <optional>
#include <string>

#include "NetTransport.h"
#include "app/TaskThread.h"
#include "platform/WinTypes.h"

namespace vell {

class CThreadLoadOneImg : public TaskThread {
public:
    // hasRecord false: the item is a placeholder without a record; nothing is fetched.
    // The transfer options are those of the settings when the task is made, unless given.
    CThreadLoadOneImg(HWND window, WPARAM itemKey, bool hasRecord, std::string pictureName, std::string pictureUrl,
                      TransportOptions options = TransportOptions::FromSettings());
    ~CThreadLoadOneImg() override;

    WPARAM itemKey() const { return itemKey_; }
    const std::filesystem::path& picturePath() const { return picturePath_; }

    // A picture name from the service as a plain file name: separators and control
    // characters become "_"; nothing is left of a name that is empty, "." or "..".
    static std::optional<std::string> CleanPictureName(const std::string& name);

protected:
    void Run() override;

private:
    HWND window_;
    WPARAM itemKey_;
    bool hasRecord_;
    std::string pictureName_;
    std::string pictureUrl_;
    TransportOptions options_;
    std::filesystem::path picturePath_;
    TransferOwner owner_;
};

}  // namespace vell
