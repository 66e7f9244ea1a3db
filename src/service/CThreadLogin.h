#pragma once
// Signs a publisher in on its own thread and posts WM_LOGIN_DONE (wParam the transport,
// lParam the task). The task keeps owning the transport: the receiver reads signInStatus and
// userId through it and then deletes the task, which deletes the transport.
#include <memory>
#include <string>

#include "NetTransport.h"
#include "app/TaskThread.h"
#include "platform/WinTypes.h"

namespace vell {

class CThreadLogin : public TaskThread {
public:
    CThreadLogin(std::string user, std::string password, HWND window);
    ~CThreadLogin() override;
    // Valid once the completion message has arrived.
    NetTransport* transport() const { return transport_.get(); }

protected:
    void Run() override;

private:
    std::string user_;
    std::string password_;
    HWND window_;
    std::unique_ptr<NetTransport> transport_;
};

}  // namespace vell
