#pragma once
// What the sign-in and registration tasks share: an account and its password sent to one of the
// service's addresses on the task's own thread, then the task's completion message (wParam the
// transport, lParam the task). The task keeps owning the transport: the receiver reads
// signInStatus and userId through it and then deletes the task, which deletes the transport.
#include <memory>
#include <string>

#include "NetTransport.h"
#include "ServiceUrls.h"
#include "app/TaskThread.h"
#include "platform/WinTypes.h"

namespace vell {

class CThreadSendCredentials : public TaskThread {
public:
    ~CThreadSendCredentials() override;
    // Valid once the completion message has arrived.
    NetTransport* transport() const { return transport_.get(); }
    // The completion message this task posts.
    UINT DoneMessage() const { return doneMessage_; }

protected:
    // The address and the transfer options are copies the creating thread took.
    CThreadSendCredentials(std::string user, std::string password, HWND window, UINT doneMessage, std::string address,
                           TransportOptions options);
    void Run() override;

private:
    std::string user_;
    std::string password_;
    HWND window_;
    UINT doneMessage_;
    std::string address_;
    TransportOptions options_;
    std::unique_ptr<NetTransport> transport_;
};

}  // namespace vell
