#pragma once
// Reads ("get") or stores ("update") the publisher's merchant settings at the service and
// posts WM_ACCOUNT_DONE (wParam a pointer to the reply values, lParam the task). The task
// keeps owning the values; the receiver deletes the task when it has read them.
#include <filesystem>
#include <string>
#include <vector>

#include "CurlRequest.h"
#include "MerchantRequest.h"
#include "ServiceUrls.h"
#include "app/TaskThread.h"
#include "platform/WinTypes.h"

namespace vell {

class CThreadCheckAccount : public TaskThread {
public:
    // agentFlag: -1 ask the service, 0 own merchant account, 1 the platform's agent account.
    // The service's address, the transfer options and the key are those of the settings when
    // the task is made, unless given.
    CThreadCheckAccount(std::string method, HWND window, std::string userId, int agentFlag, MerchantValues values = {},
                        std::string address = ServiceUrls::FromSettings().merchantAccount,
                        TransportOptions options = TransportOptions::FromSettings(),
                        MerchantRequest::Bytes16 key = MerchantRequest::KeyFromSettings());
    ~CThreadCheckAccount() override;

    const std::string& method() const { return method_; }
    // By position: 0 "1" for a valid reply, 2 whether values follow, 3 agent account,
    // 4 to 7 the four merchant values.
    const std::vector<std::string>& values() const { return reply_; }
    // Where a request file would lie; the request is sent from memory and nothing is written
    // there (the start-up cleanup removes files an older version left).
    static std::filesystem::path RequestPath();

protected:
    void Run() override;

private:
    // Vector and ciphertext of the request document; empty when encryption failed.
    std::string BuildRequest();
    bool SendRequest(const std::string& request);

    std::string method_;
    HWND window_;
    std::string userId_;
    int agentFlag_;
    MerchantValues values_;
    std::string address_;
    MerchantRequest::Bytes16 key_;
    CurlRequest curl_;
    std::vector<std::string> reply_;
};

}  // namespace vell
