/*
 * Runs the version check on the task's own thread and posts WM_UPDATE_CHECKED carrying the task
 * itself, from which the receiver reads result().
 */
#include "CThreadCheckUpdate.h"

#include "NetTransport.h"
#include "app/MessageNumbers.h"
#include "platform/MessageQueue.h"

namespace vell {

CThreadCheckUpdate::CThreadCheckUpdate(HWND window, std::string address, TransportOptions options)
    : window_(window), address_(std::move(address)), options_(options) {}

CThreadCheckUpdate::~CThreadCheckUpdate() { Join(); }

void CThreadCheckUpdate::Run() {
    {
        // Scoped so that the transport is destroyed before the message is posted.
        NetTransport transport(options_);
        result_ = transport.RequestVersion(address_);
    }
    PostMessage(window_, WM_UPDATE_CHECKED, reinterpret_cast<WPARAM>(this), 0);
}

}  // namespace vell
