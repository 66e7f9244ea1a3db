#include "CThreadCheckUpdate.h"

#include "NetTransport.h"
#include "ServiceUrls.h"
#include "app/MessageNumbers.h"
#include "platform/MessageQueue.h"

namespace vell {

CThreadCheckUpdate::CThreadCheckUpdate(HWND window) : window_(window) {}

CThreadCheckUpdate::~CThreadCheckUpdate() { Join(); }

void CThreadCheckUpdate::Run() {
    {
        NetTransport transport;
        result_ = transport.RequestVersion(ServiceUrls::FromSettings().versionCheck);
    }
    PostMessage(window_, WM_UPDATE_CHECKED, reinterpret_cast<WPARAM>(this), 0);
}

}  // namespace vell
