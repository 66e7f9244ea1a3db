#include "DesktopNotifier.h"

#include <SDL.h>
#include <dbus/dbus.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/MessageQueue.h"

namespace vell {

namespace {

const char* const kService = "org.freedesktop.Notifications";
const char* const kPath = "/org/freedesktop/Notifications";
const char* const kInterface = "org.freedesktop.Notifications";
const char* const kAppName = "Vellstream";
const char* const kIcon = "vellstream";
const char* const kDefaultAction = "default";
const char* const kDefaultActionLabel = "打开";
// A service that takes longer than this is treated as absent for that notice; the thread is
// the only one that waits.
constexpr int kCallTimeoutMs = 2000;
// Clicks are remembered for this many recent notices; older ones are forgotten.
constexpr std::size_t kRememberedNotices = 64;

struct BusDeleter {
    void operator()(DBusConnection* c) const {
        dbus_connection_close(c);
        dbus_connection_unref(c);
    }
};
using BusPtr = std::unique_ptr<DBusConnection, BusDeleter>;

DBusMessage* CallBlocking(DBusConnection* bus, DBusMessage* call) {
    DBusError error;
    dbus_error_init(&error);
    DBusMessage* reply = dbus_connection_send_with_reply_and_block(bus, call, kCallTimeoutMs, &error);
    dbus_message_unref(call);
    dbus_error_free(&error);
    return reply;
}

// A private connection with the bus's greeting done. The shared connection of libdbus would end
// the process when the bus goes away, and would start a bus of its own where none runs.
BusPtr Connect(const std::string& address) {
    DBusError error;
    dbus_error_init(&error);
    BusPtr bus(dbus_connection_open_private(address.c_str(), &error));
    dbus_error_free(&error);
    if (!bus) return nullptr;
    dbus_connection_set_exit_on_disconnect(bus.get(), FALSE);
    // The greeting by hand, so that it waits no longer than any other call.
    DBusMessage* hello = dbus_message_new_method_call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, "Hello");
    if (!hello) return nullptr;
    DBusMessage* reply = CallBlocking(bus.get(), hello);
    if (!reply) return nullptr;
    dbus_message_unref(reply);
    for (const char* member : {"ActionInvoked", "NotificationClosed"}) {
        std::string rule = std::string("type='signal',interface='") + kInterface + "',member='" + member + "'";
        // No error to fill: the rule goes out without waiting for its answer.
        dbus_bus_add_match(bus.get(), rule.c_str(), nullptr);
    }
    dbus_connection_flush(bus.get());
    return bus;
}

// Sends one notice; the id the service gave it, or 0.
std::uint32_t SendNotice(DBusConnection* bus, const std::string& text) {
    DBusMessage* call = dbus_message_new_method_call(kService, kPath, kInterface, "Notify");
    if (!call) return 0;
    DBusMessageIter args, actions, hints;
    dbus_message_iter_init_append(call, &args);
    const char* summary = text.c_str();
    const char* body = "";
    dbus_uint32_t replaces = 0;
    dbus_int32_t expires = -1;
    dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &kAppName);
    dbus_message_iter_append_basic(&args, DBUS_TYPE_UINT32, &replaces);
    dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &kIcon);
    dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &summary);
    dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &body);
    dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, "s", &actions);
    dbus_message_iter_append_basic(&actions, DBUS_TYPE_STRING, &kDefaultAction);
    dbus_message_iter_append_basic(&actions, DBUS_TYPE_STRING, &kDefaultActionLabel);
    dbus_message_iter_close_container(&args, &actions);
    dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, "{sv}", &hints);
    dbus_message_iter_close_container(&args, &hints);
    dbus_message_iter_append_basic(&args, DBUS_TYPE_INT32, &expires);
    DBusMessage* reply = CallBlocking(bus, call);
    if (!reply) return 0;
    dbus_uint32_t id = 0;
    DBusError error;
    dbus_error_init(&error);
    if (!dbus_message_get_args(reply, &error, DBUS_TYPE_UINT32, &id, DBUS_TYPE_INVALID)) id = 0;
    dbus_error_free(&error);
    dbus_message_unref(reply);
    return id;
}

}  // namespace

struct DesktopNotifier::Shared {
    mutable std::mutex mutex;
    std::deque<std::string> pending;
    bool stop = false;
    BusState state = BusState::Idle;
    int delivered = 0;
    int wake = -1;  // an eventfd that wakes the thread from its wait on the bus

    void Wake() const {
        if (wake < 0) return;
        std::uint64_t one = 1;
        ssize_t written = write(wake, &one, sizeof one);
        (void)written;  // a full counter wakes the thread as well
    }
    // Notices from now on are dropped.
    void GiveUp() {
        std::lock_guard<std::mutex> lock(mutex);
        state = BusState::Unreachable;
        pending.clear();
    }
    void SetState(BusState s) {
        std::lock_guard<std::mutex> lock(mutex);
        state = s;
    }
};

DesktopNotifier::DesktopNotifier(HWND window, UINT clickMessage)
    : m_window(window), m_message(clickMessage), m_shared(std::make_shared<Shared>()) {}

DesktopNotifier::~DesktopNotifier() {
    {
        std::lock_guard<std::mutex> lock(m_shared->mutex);
        m_shared->stop = true;
        m_shared->pending.clear();
    }
    m_shared->Wake();
    if (m_thread.joinable()) m_thread.join();
    if (m_shared->wake >= 0) close(m_shared->wake);
}

DesktopNotifier::BusState DesktopNotifier::State() const {
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    return m_shared->state;
}

int DesktopNotifier::Delivered() const {
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    return m_shared->delivered;
}

bool DesktopNotifier::ProgramInFront() { return SDL_WasInit(SDL_INIT_VIDEO) && SDL_GetKeyboardFocus() != nullptr; }

void DesktopNotifier::Notify(const std::string& text) {
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    switch (m_shared->state) {
        case BusState::Absent:
        case BusState::Unreachable:
            return;
        case BusState::Connecting:
        case BusState::Connected:
            m_shared->pending.push_back(text);
            break;
        case BusState::Idle: {
            const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
            if (!address || !*address) {
                m_shared->state = BusState::Absent;
                return;
            }
            m_shared->wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
            if (m_shared->wake < 0) {
                m_shared->state = BusState::Unreachable;
                return;
            }
            dbus_threads_init_default();
            m_shared->state = BusState::Connecting;
            m_shared->pending.push_back(text);
            m_thread = std::thread(&DesktopNotifier::Run, this, std::string(address));
            return;
        }
    }
    m_shared->Wake();
}

void DesktopNotifier::Run(std::string address) {
    Shared& shared = *m_shared;
    BusPtr bus = Connect(address);
    if (!bus) {
        shared.GiveUp();
        return;
    }
    int busFd = -1;
    if (!dbus_connection_get_socket(bus.get(), &busFd)) {
        shared.GiveUp();
        return;
    }
    shared.SetState(BusState::Connected);
    std::deque<std::uint32_t> notices;  // ids of our notices that a click may still come for
    for (;;) {
        std::deque<std::string> texts;
        {
            std::lock_guard<std::mutex> lock(shared.mutex);
            if (shared.stop) return;
            texts.swap(shared.pending);
        }
        for (const std::string& text : texts) {
            {
                // The end does not wait for notices nobody will see.
                std::lock_guard<std::mutex> lock(shared.mutex);
                if (shared.stop) return;
            }
            std::uint32_t id = SendNotice(bus.get(), text);
            if (id == 0) continue;
            {
                std::lock_guard<std::mutex> lock(shared.mutex);
                ++shared.delivered;
            }
            notices.push_back(id);
            if (notices.size() > kRememberedNotices) notices.pop_front();
        }
        // What arrived meanwhile, the signals that came during a call included.
        while (DBusMessage* message = dbus_connection_pop_message(bus.get())) {
            dbus_uint32_t id = 0;
            const char* action = nullptr;
            DBusError error;
            dbus_error_init(&error);
            if (dbus_message_is_signal(message, kInterface, "ActionInvoked") &&
                dbus_message_get_args(message, &error, DBUS_TYPE_UINT32, &id, DBUS_TYPE_STRING, &action,
                                      DBUS_TYPE_INVALID)) {
                for (std::uint32_t ours : notices)
                    if (ours == id && std::string(action) == kDefaultAction) {
                        vell::PostMessage(m_window, m_message, 0, 0);
                        break;
                    }
            } else if (dbus_message_is_signal(message, kInterface, "NotificationClosed") &&
                       dbus_message_get_args(message, &error, DBUS_TYPE_UINT32, &id, DBUS_TYPE_INVALID)) {
                for (auto it = notices.begin(); it != notices.end(); ++it)
                    if (*it == id) {
                        notices.erase(it);
                        break;
                    }
            }
            dbus_error_free(&error);
            dbus_message_unref(message);
        }
        {
            std::lock_guard<std::mutex> lock(shared.mutex);
            if (shared.stop) return;
            if (!shared.pending.empty()) continue;
        }
        // Blocked until the bus has something or a notice or the end is asked for.
        pollfd fds[2] = {{shared.wake, POLLIN, 0}, {busFd, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) continue;
        if (fds[0].revents & POLLIN) {
            std::uint64_t count = 0;
            ssize_t got = read(shared.wake, &count, sizeof count);
            (void)got;
        }
        if (!dbus_connection_read_write(bus.get(), 0) || !dbus_connection_get_is_connected(bus.get())) {
            shared.GiveUp();
            return;
        }
    }
}

}  // namespace vell
