#pragma once
// Desktop notifications through the freedesktop notification service on the session bus. A
// notice carries one action, the default one ("打开"); when the publisher clicks it, the
// notifier posts a message to a window. The bus is spoken to on a thread of the notifier's own,
// started by the first notice and blocked in the bus's socket while nothing happens, so a
// notice never waits for the bus on the caller's thread and an idle notifier costs nothing.
// Without a session bus (no address, or a bus that cannot be reached) notices are dropped.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/WinTypes.h"

namespace vell {

class DesktopNotifier {
public:
    enum class BusState {
        Idle,         // no notice asked for yet
        Absent,       // no session bus address: notices are dropped at once
        Connecting,   // the thread is reaching the bus
        Connected,    // notices go out
        Unreachable,  // the bus could not be reached or went away: notices are dropped
    };

    // `window` receives `clickMessage` (wParam and lParam 0) when a notice is clicked.
    DesktopNotifier(HWND window, UINT clickMessage);
    ~DesktopNotifier();
    DesktopNotifier(const DesktopNotifier&) = delete;
    DesktopNotifier& operator=(const DesktopNotifier&) = delete;

    // Shows `text` as the summary of a notice; returns at once, whatever the bus does.
    void Notify(const std::string& text);
    BusState State() const;
    // How many notices the service has taken (its reply came back).
    int Delivered() const;

    // Whether one of the program's windows has the desktop's keyboard focus, that is whether
    // the program is in front.
    static bool ProgramInFront();

private:
    struct Shared;
    void Run(std::string address);

    HWND m_window;
    UINT m_message;
    std::shared_ptr<Shared> m_shared;
    std::thread m_thread;
};

}  // namespace vell
