// The desktop notifier against a session bus of the test's own, on which a small peer owns the
// notification service: the call it makes, the clicks it hears, and what it does without a bus.
#include "app/DesktopNotifier.h"

#include <dbus/dbus.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/MessageQueue.h"
#include "support/platform/MessageSink.h"
#include "support/platform/TempDir.h"

using namespace vell;
using namespace vell::test;

namespace {

constexpr UINT kClicked = WM_USER + 42;
const char* const kService = "org.freedesktop.Notifications";
const char* const kPath = "/org/freedesktop/Notifications";

// Looks for an executable `dbus-daemon` in each PATH entry, splitting on ':' and using
// "/usr/bin:/bin" when PATH is unset. Because the loop runs while `start <= size`, a trailing
// empty entry is tried too, as "/dbus-daemon". Example: PATH "/a:/b" checks "/a/dbus-daemon", then
// "/b/dbus-daemon"; after "/b" `end` is the size, `start` becomes size+1 and the loop ends.
bool DaemonInstalled() {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    for (std::size_t start = 0; start <= dirs.size();) {
        std::size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::string file = dirs.substr(start, end - start) + "/dbus-daemon";
        if (access(file.c_str(), X_OK) == 0) return true;
        start = end + 1;
    }
    return false;
}

// `dbus-daemon --session` of the test's own; its address, or empty when it did not come up.
class PrivateBus {
public:
    // Forks a daemon whose stdout is the pipe and reads its first line, the bus address. If the
    // pipe or the fork fails, `pid_` is not positive and the address stays empty. The address is
    // kept only when a newline was read; an early end of file or a 10 s gap between bytes also
    // leaves it empty.
    PrivateBus() {
        int out[2];
        if (pipe(out) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], STDOUT_FILENO);
            // Its complaints about resource limits are no business of the test.
            if (int null = open("/dev/null", O_WRONLY); null >= 0) dup2(null, STDERR_FILENO);
            close(out[0]);
            close(out[1]);
            // `--nofork` keeps the daemon as this very child, so the pid that `Stop` kills is the
            // daemon itself.
            execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--print-address", static_cast<char*>(nullptr));
            // Reached only if the exec failed; `_exit` leaves the parent's atexit handlers and
            // stdio buffers alone in the child, and the parent then sees end of file with no
            // address.
            _exit(127);
        }
        // The parent's copy of the write end must be closed, or a child that dies without writing
        // would never give the reader end of file.
        close(out[1]);
        std::string line;
        char c = 0;
        pollfd fd{out[0], POLLIN, 0};
        while (pid_ > 0 && poll(&fd, 1, 10000) > 0 && read(out[0], &c, 1) == 1 && c != '\n') line += c;
        close(out[0]);
        if (c == '\n') address_ = line;
    }
    ~PrivateBus() { Stop(); }
    // Safe to call twice: `pid_` is reset after the wait, so the destructor does nothing after an
    // explicit `Stop`. The address is still returned afterwards, but nothing listens on it.
    void Stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    const std::string& address() const { return address_; }

private:
    pid_t pid_ = -1;
    std::string address_;
};

// One Notify call as the peer received it.
struct NoticeCall {
    std::string signature, appName, icon, summary, body;
    // Defaults differ from what a well-formed call carries (0, 0 hints, -1), so a call whose
    // signature did not match fails the test's checks instead of passing on default values.
    dbus_uint32_t replacesId = 99;
    std::vector<std::string> actions;
    int hints = -1;
    dbus_int32_t expireTimeout = 0;
};

// Owns org.freedesktop.Notifications on the bus, answers Notify with ids from 7 on, and emits
// the signals the test asks for.
class NotificationPeer {
public:
    // Opens a private connection, registers it, and asks for the service name without queueing.
    // `owner_` is set only for primary ownership, and the serving thread starts only then;
    // otherwise the connection is just closed by the destructor.
    explicit NotificationPeer(const std::string& address) {
        DBusError error;
        dbus_error_init(&error);
        bus_ = dbus_connection_open_private(address.c_str(), &error);
        if (bus_ && dbus_bus_register(bus_, &error) &&
            dbus_bus_request_name(bus_, kService, DBUS_NAME_FLAG_DO_NOT_QUEUE, &error) ==
                DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER)
            owner_ = true;
        dbus_error_free(&error);
        if (owner_) thread_ = std::thread([this] { Run(); });
    }
    // The thread must stop and be joined before the connection is closed, since `Run` uses `bus_`;
    // it notices `stop_` within about one 20 ms read timeout.
    ~NotificationPeer() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (bus_) {
            dbus_connection_close(bus_);
            dbus_connection_unref(bus_);
        }
    }
    bool owner() const { return owner_; }
    // Waits until this many calls came; the calls so far.
    std::vector<NoticeCall> WaitForCalls(std::size_t count, int timeoutMs = 10000) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return calls_.size() >= count; });
        return calls_;
    }
    std::size_t Calls() {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_.size();
    }
    // Only queues the signal; the peer thread sends it on its next pass, so the connection is used
    // from that one thread, and signals go out in the order asked.
    void EmitActionInvoked(dbus_uint32_t id, const std::string& action) {
        std::lock_guard<std::mutex> lock(mutex_);
        signals_.push_back({id, action});
    }

private:
    // Each pass waits up to 20 ms for traffic and answers every queued Notify call. Other messages
    // are dropped unanswered. It then sends the requested signals and flushes.
    void Run() {
        while (!stop_) {
            dbus_connection_read_write(bus_, 20);
            while (DBusMessage* message = dbus_connection_pop_message(bus_)) {
                if (dbus_message_is_method_call(message, kService, "Notify")) Answer(message);
                dbus_message_unref(message);
            }
            std::deque<std::pair<dbus_uint32_t, std::string>> emit;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                // Swapping out the queue under the lock means the sends below run without holding
                // `mutex_`, so `EmitActionInvoked` never waits on bus traffic.
                emit.swap(signals_);
            }
            for (auto& [id, action] : emit) {
                DBusMessage* signal = dbus_message_new_signal(kPath, kService, "ActionInvoked");
                const char* key = action.c_str();
                dbus_message_append_args(signal, DBUS_TYPE_UINT32, &id, DBUS_TYPE_STRING, &key, DBUS_TYPE_INVALID);
                dbus_connection_send(bus_, signal, nullptr);
                dbus_message_unref(signal);
            }
            dbus_connection_flush(bus_);
        }
    }
    // Parses the arguments only when the signature is exactly that of a full Notify call;
    // otherwise the call is still answered and recorded, with only its signature filled in. Each
    // reply carries the next id, 7 for the first call, then 8, and so on. The call is recorded
    // after the reply is queued, and `notify_all` wakes `WaitForCalls`.
    void Answer(DBusMessage* message) {
        NoticeCall call;
        call.signature = dbus_message_get_signature(message);
        DBusMessageIter it;
        if (call.signature == "susssasa{sv}i" && dbus_message_iter_init(message, &it)) {
            // Reads the current string and advances past it; a null string becomes "".
            auto text = [&it] {
                const char* s = nullptr;
                dbus_message_iter_get_basic(&it, &s);
                dbus_message_iter_next(&it);
                return std::string(s ? s : "");
            };
            call.appName = text();
            // The second argument is the id of a notice to replace, read straight into the field.
            dbus_message_iter_get_basic(&it, &call.replacesId);
            dbus_message_iter_next(&it);
            call.icon = text();
            call.summary = text();
            call.body = text();
            DBusMessageIter list;
            dbus_message_iter_recurse(&it, &list);
            for (; dbus_message_iter_get_arg_type(&list) == DBUS_TYPE_STRING; dbus_message_iter_next(&list)) {
                const char* s = nullptr;
                dbus_message_iter_get_basic(&list, &s);
                call.actions.push_back(s);
            }
            dbus_message_iter_next(&it);
            call.hints = 0;
            // Only the number of hint entries is recorded; their keys and values are never read.
            for (dbus_message_iter_recurse(&it, &list); dbus_message_iter_get_arg_type(&list) == DBUS_TYPE_DICT_ENTRY;
                 dbus_message_iter_next(&list))
                ++call.hints;
            dbus_message_iter_next(&it);
            dbus_message_iter_get_basic(&it, &call.expireTimeout);
        }
        DBusMessage* reply = dbus_message_new_method_return(message);
        dbus_uint32_t id = nextId_++;
        dbus_message_append_args(reply, DBUS_TYPE_UINT32, &id, DBUS_TYPE_INVALID);
        dbus_connection_send(bus_, reply, nullptr);
        dbus_message_unref(reply);
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.push_back(call);
        changed_.notify_all();
    }

    DBusConnection* bus_ = nullptr;
    bool owner_ = false;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<NoticeCall> calls_;
    std::deque<std::pair<dbus_uint32_t, std::string>> signals_;
    dbus_uint32_t nextId_ = 7;
};

// Waits for a condition that another thread makes true.
template <class F>
bool Eventually(F f, int timeoutMs = 10000) {
    // Checks every 5 ms until the deadline. The final check after the loop counts a condition that
    // came true during the last sleep; a 10000 ms timeout gives about 2000 checks.
    for (auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
         std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(std::chrono::milliseconds(5)))
        if (f()) return true;
    return f();
}

class DesktopNotifierTest : public ::testing::Test {
protected:
    // A missing daemon skips the test, and a failed ASSERT here ends it before the body runs. The
    // bus must start before the peer, which connects to its address. Members are destroyed in
    // reverse order, so the peer's connection closes before the daemon is killed.
    void SetUp() override {
        if (!DaemonInstalled()) GTEST_SKIP() << "dbus-daemon is not installed";
        bus_ = std::make_unique<PrivateBus>();
        ASSERT_FALSE(bus_->address().empty()) << "the private bus did not start";
        peer_ = std::make_unique<NotificationPeer>(bus_->address());
        ASSERT_TRUE(peer_->owner()) << "the peer could not own " << kService;
    }

    std::unique_ptr<PrivateBus> bus_;
    std::unique_ptr<NotificationPeer> peer_;
    MessageSink sink_;
};

TEST_F(DesktopNotifierTest, NoticesGoOutInOrderAsTheServiceExpectsThem) {
    // The address is set before the notifier is built and is put back when the test ends.
    ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", bus_->address());
    DesktopNotifier notifier(sink_.hwnd(), kClicked);
    // The second comes while the first may still be on its way.
    notifier.Notify("「山海经」已上传，正在生成");
    notifier.Notify("「山海经」已下载");
    // Both calls must arrive, in the order Notify was called, as the summaries array expects.
    std::vector<NoticeCall> calls = peer_->WaitForCalls(2);
    ASSERT_EQ(calls.size(), 2u);
    const char* summaries[] = {"「山海经」已上传，正在生成", "「山海经」已下载"};
    for (std::size_t i = 0; i < calls.size(); ++i) {
        const NoticeCall& call = calls[i];
        ASSERT_EQ(call.signature, "susssasa{sv}i");
        EXPECT_EQ(call.appName, "Vellstream");
        EXPECT_EQ(call.replacesId, 0u);
        EXPECT_EQ(call.icon, "vellstream");
        EXPECT_EQ(call.summary, summaries[i]);
        EXPECT_EQ(call.body, "");
        EXPECT_EQ(call.actions, (std::vector<std::string>{"default", "打开"}));
        EXPECT_EQ(call.hints, 0);
        EXPECT_EQ(call.expireTimeout, -1);
    }
    // The peer replied before recording each call, but the replies reach the notifier later, so
    // the delivered count is polled.
    EXPECT_TRUE(Eventually([&] { return notifier.Delivered() == 2; }));
    EXPECT_EQ(notifier.State(), DesktopNotifier::BusState::Connected);
    sink_.Drain();
    EXPECT_TRUE(sink_.Of(kClicked).empty()) << "a click came before anyone clicked";
}

TEST_F(DesktopNotifierTest, OnlyTheDefaultActionOfItsOwnNoticePostsTheClick) {
    ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", bus_->address());
    DesktopNotifier notifier(sink_.hwnd(), kClicked);
    // The peer's first reply carries id 7, so 7 is this notice's id and 8 was never handed out.
    notifier.Notify("「旅行手记」已生成，可以下载");
    ASSERT_EQ(peer_->WaitForCalls(1).size(), 1u);
    ASSERT_TRUE(Eventually([&] { return notifier.Delivered() == 1; }));
    // Another program's notice (id 8 was never ours) and another action of ours: nothing.
    peer_->EmitActionInvoked(8, "default");
    peer_->EmitActionInvoked(7, "other");
    peer_->EmitActionInvoked(7, "default");
    ASSERT_TRUE(sink_.WaitFor(kClicked, 10000));
    // The signals arrive in order: the two before it would have posted first.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    sink_.Drain();
    ASSERT_EQ(sink_.Of(kClicked).size(), 1u);
    // The click message carries nothing in either parameter.
    EXPECT_EQ(sink_.Of(kClicked)[0].wParam, 0u);
    EXPECT_EQ(sink_.Of(kClicked)[0].lParam, 0);
}

TEST_F(DesktopNotifierTest, WithoutABusAddressNothingIsSentAndNothingWaits) {
    // Two cases: the variable set to an empty string, and the variable missing altogether.
    for (const char* value : std::vector<const char*>{"", nullptr}) {
        // Put back as it was afterwards, also when the variable is removed here.
        ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", value ? value : "");
        if (!value) unsetenv("DBUS_SESSION_BUS_ADDRESS");
        DesktopNotifier notifier(sink_.hwnd(), kClicked);
        EXPECT_EQ(notifier.State(), DesktopNotifier::BusState::Idle);
        notifier.Notify("「无处可去」已下载");
        // Decided on the caller's thread, before Notify returned: no connection is tried.
        EXPECT_EQ(notifier.State(), DesktopNotifier::BusState::Absent);
        notifier.Notify("「无处可去」已下载");
        EXPECT_EQ(notifier.State(), DesktopNotifier::BusState::Absent);
        EXPECT_EQ(notifier.Delivered(), 0);
    }
    // Gives any stray connection time to reach the peer before checking that it received no call.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(peer_->Calls(), 0u);
}

TEST_F(DesktopNotifierTest, ABusThatCannotBeReachedOrGoesAwayDropsNoticesAndEndsNothing) {
    TempDir scratch;
    {
        // A unix socket path inside an empty temporary folder, so nothing is listening there.
        ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (scratch.path() / "no-bus").string());
        DesktopNotifier notifier(sink_.hwnd(), kClicked);
        notifier.Notify("「无人接收」已下载");
        EXPECT_TRUE(Eventually([&] { return notifier.State() == DesktopNotifier::BusState::Unreachable; }));
        notifier.Notify("「无人接收」已下载");
        // The second Notify after the failure also delivers nothing.
        EXPECT_EQ(notifier.Delivered(), 0);
    }
    ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", bus_->address());
    DesktopNotifier notifier(sink_.hwnd(), kClicked);
    notifier.Notify("「第一条」已下载");
    ASSERT_TRUE(Eventually([&] { return notifier.Delivered() == 1; }));
    // The bus ends under the notifier: the process goes on and later notices are dropped.
    peer_.reset();
    bus_->Stop();
    EXPECT_TRUE(Eventually([&] { return notifier.State() == DesktopNotifier::BusState::Unreachable; }));
    notifier.Notify("「第二条」已下载");
    // The count stays at the first notice's 1: the notice sent after the bus ended is dropped.
    EXPECT_EQ(notifier.Delivered(), 1);
}

}  // namespace
