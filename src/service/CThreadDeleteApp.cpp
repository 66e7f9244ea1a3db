/*
 * Sends the delete request on the task's own thread. It copies the transport's status, failure
 * text and whether the address was refused into the task, then posts WM_DELETE_DONE with the
 * item's key and the task.
 */
#include "CThreadDeleteApp.h"

#include "NetTransport.h"
#include "app/MessageNumbers.h"
#include "platform/MessageQueue.h"

namespace vell {

CThreadDeleteApp::CThreadDeleteApp(HWND window, WPARAM itemKey, std::string deleteUrl, TransportOptions options)
    : window_(window), itemKey_(itemKey), deleteUrl_(std::move(deleteUrl)), options_(options) {}

CThreadDeleteApp::~CThreadDeleteApp() { Join(); }

void CThreadDeleteApp::Run() {
    {
        NetTransport transport(options_);
        transport.RequestStatus(deleteUrl_);
        // Overwritten on every run, so the "-1" default remains only for a task that never ran.
        status_ = transport.requestStatus;
        failure_ = transport.failure;
        refusedAddress_ = transport.clientOutcome == NetTransport::ClientOutcome::RefusedAddress;
    }
    PostMessage(window_, WM_DELETE_DONE, itemKey_, reinterpret_cast<LPARAM>(this));
}

}  // namespace vell
