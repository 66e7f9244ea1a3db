#pragma once
// Asks the service whether a newer client exists and posts WM_UPDATE_CHECKED (wParam the
// task). result(): "-1" when this client is current, else the newer client's address (empty
// when the check got no usable reply).
#include <string>

#include "CurlRequest.h"
#include "ServiceUrls.h"
#include "app/TaskThread.h"
#include "platform/WinTypes.h"

namespace vell {

class CThreadCheckUpdate : public TaskThread {
public:
    // The address and the transfer options are those of the settings when the task is made,
    // unless given.
    explicit CThreadCheckUpdate(HWND window, std::string address = ServiceUrls::FromSettings().versionCheck,
                                TransportOptions options = TransportOptions::FromSettings());
    ~CThreadCheckUpdate() override;
    const std::string& result() const { return result_; }

protected:
    void Run() override;

private:
    HWND window_;
    std::string address_;
    TransportOptions options_;
    std::string result_;
};

}  // namespace vell
