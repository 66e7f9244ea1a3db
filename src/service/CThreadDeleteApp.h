#pragma once
// Asks the service to delete a published app at the address it gave for that app and posts
// WM_DELETE_DONE (wParam the item's identity key, lParam the task). status(): "0" deleted,
// "-1" failed or no status, "-2" bought, NetTransport::kStatusRefusedAddress for an address
// that is not http or https (refusedAddress() then tells it from a service that replied with
// that code), else the service's or the HTTP code ("404": no connection).
#include <string>

#include "CurlRequest.h"
#include "app/TaskThread.h"
#include "platform/WinTypes.h"

namespace vell {

class CThreadDeleteApp : public TaskThread {
public:
    // The transfer options are those of the settings when the task is made, unless given.
    CThreadDeleteApp(HWND window, WPARAM itemKey, std::string deleteUrl,
                     TransportOptions options = TransportOptions::FromSettings());
    ~CThreadDeleteApp() override;

    WPARAM itemKey() const { return itemKey_; }
    const std::string& status() const { return status_; }
    // Why the request failed, in words (for the command line); empty after a success.
    const std::string& failure() const { return failure_; }
    // True when the client refused the address itself and sent nothing.
    bool refusedAddress() const { return refusedAddress_; }

protected:
    void Run() override;

private:
    HWND window_;
    WPARAM itemKey_;
    std::string deleteUrl_;
    TransportOptions options_;
    std::string status_ = "-1";
    std::string failure_;
    bool refusedAddress_ = false;
};

}  // namespace vell
