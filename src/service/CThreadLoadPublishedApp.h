#pragma once
// Fetches the published apps newer than the newest one the list shows, posting one
// WM_APPLIST_ITEM (wParam the list's identity key, lParam a new PublishedAppRecord that the
// receiver owns) per app, then WM_APPLIST_DONE (wParam the task).
#include <filesystem>
#include <string>
#include <vector>

#include "CurlRequest.h"
#include "ServiceUrls.h"
#include "app/TaskThread.h"
#include "platform/WinTypes.h"

namespace vell {

class CThreadLoadPublishedApp : public TaskThread {
public:
    // largestKnownId: GetMaxId of the ids the list shows, computed by the list's owner. The
    // list's address and the transfer options are those of the settings when the task is made,
    // unless given.
    CThreadLoadPublishedApp(HWND window, WPARAM listKey, std::string userId, int largestKnownId,
                            std::string listAddress = ServiceUrls::FromSettings().appList,
                            TransportOptions options = TransportOptions::FromSettings());
    ~CThreadLoadPublishedApp() override;

    // The largest of the ids of the listed apps (placeholders excluded), or -1.
    static int GetMaxId(const std::vector<int>& listedIds);
    // The id of the last appInfo of a list file, or -1 when it has none.
    static int NewestId(const std::filesystem::path& listFile);
    static std::filesystem::path ListFilePath();

    int largestKnownId() const { return largestKnownId_; }

protected:
    void Run() override;

private:
    // Fetches the list into the list file (capped, put in place only when whole); false, with
    // no list file left, when it did not arrive.
    bool DownloadXml(const std::filesystem::path& listFile);
    void LoadUI(const std::filesystem::path& listFile);

    HWND window_;
    WPARAM listKey_;
    std::string userId_;
    int largestKnownId_;
    std::string listAddress_;
    TransportOptions options_;
};

}  // namespace vell
