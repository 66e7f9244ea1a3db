#include "Interruption.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "app/Startup.h"
#include "platform/StopRequest.h"

namespace vell::cli {

namespace {

// How long a command has to end after a stop request before the process ends without it.
constexpr auto kGracePeriod = std::chrono::seconds(4);

struct State {
    std::atomic<int> signal{0};
    std::atomic<bool> settled{false};  // written under the mutex
    std::mutex mutex;
    std::map<int, std::function<void()>> cleanups;
    int nextId = 1;
    int immediate = 0;  // how many registered clean-ups ask for an immediate end
};

State& Shared() {
    static State* state = new State;  // never destroyed: the signal thread outlives main's statics
    return *state;
}

sigset_t Handled() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

// Ends the process, unless the command has settled: then it goes on to print its result.
// The mutex is held to the end, so a command settling meanwhile waits and never returns.
void EndNow(int signal) {
    auto& st = Shared();
    std::unique_lock lock(st.mutex);
    if (st.settled) return;
    for (auto& [id, action] : st.cleanups) action();
    st.cleanups.clear();
    RemoveProcessFiles();
    static const char message[] = "vellstream-cli: interrupted\n";
    ssize_t ignored = write(STDERR_FILENO, message, sizeof message - 1);
    (void)ignored;
    _exit(128 + signal);
}

void WaitForSignals() {
    sigset_t set = Handled();
    auto& st = Shared();
    auto deadline = std::chrono::steady_clock::time_point::max();
    for (;;) {
        int signal = 0;
        if (st.settled) deadline = std::chrono::steady_clock::time_point::max();
        if (deadline == std::chrono::steady_clock::time_point::max()) {
            if (sigwait(&set, &signal) != 0) continue;
        } else {
            auto left = deadline - std::chrono::steady_clock::now();
            if (left <= std::chrono::steady_clock::duration::zero()) {
                EndNow(st.signal.load());
                continue;  // settled meanwhile
            }
            auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(left).count();
            timespec wait{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
            signal = sigtimedwait(&set, nullptr, &wait);
            if (signal <= 0) continue;  // the deadline (or EINTR): checked above
        }
        if (st.settled) continue;  // the result stands: nothing to stop
        int first = 0;
        if (!st.signal.compare_exchange_strong(first, signal)) {
            EndNow(first);  // a second signal
            continue;
        }
        RequestStop();
        bool immediately;
        {
            std::lock_guard lock(st.mutex);
            immediately = st.immediate > 0;
        }
        if (immediately) {
            EndNow(signal);
            continue;
        }
        deadline = std::chrono::steady_clock::now() + kGracePeriod;
    }
}

}  // namespace

void Interruption::Install() {
    sigset_t set = Handled();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    Shared();
    std::thread(WaitForSignals).detach();
}

int Interruption::Signal() { return Shared().settled ? 0 : Shared().signal.load(); }

void Interruption::Settle() {
    auto& st = Shared();
    std::lock_guard lock(st.mutex);
    st.settled = true;
}

bool Interruption::Settled() { return Shared().settled; }

void Interruption::PauseForTest(const char* moment) {
    const char* wanted = std::getenv("VELLSTREAM_TEST_PAUSE_AT");
    if (!wanted || !moment || std::strcmp(wanted, moment) != 0) return;
    ::raise(SIGSTOP);
    // A signal sent while stopped is taken by the signal thread once continued: the command
    // goes on only after that (or after a while without one), so the test meets the moment.
    for (int i = 0; i < 200 && Shared().signal.load() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

int Interruption::ExitStatus() { return 128 + Signal(); }

Interruption::Cleanup::Cleanup(std::function<void()> action, bool immediately) {
    auto& st = Shared();
    std::lock_guard lock(st.mutex);
    id_ = st.nextId++;
    st.cleanups[id_] = std::move(action);
    immediately_ = immediately;
    if (immediately) st.immediate++;
}

Interruption::Cleanup::~Cleanup() {
    auto& st = Shared();
    std::lock_guard lock(st.mutex);
    st.cleanups.erase(id_);
    if (immediately_) st.immediate--;
}

}  // namespace vell::cli
