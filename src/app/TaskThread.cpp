/*
 * Starts a task's Run() once on its own thread, seeds that thread's random source first, and
 * reports any escaped exception to standard error.
 */
#include "TaskThread.h"

#include <cstdio>
#include <exception>
#include <system_error>

#include "platform/Random.h"

namespace vell {

TaskThread::~TaskThread() { Join(); }

int TaskThread::Start() {
    // The flag stays set even when no thread could be made, so a failed start cannot be retried.
    if (started_.exchange(true)) return -1;
    try {
        thread_ = std::thread(&TaskThread::Main, this);
    } catch (const std::system_error&) {
        return -1;
    }
    return 0;
}

void TaskThread::Join() {
    // Joining from the task's own thread would throw, so that case is skipped.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void TaskThread::Main() {
    SeedThreadRandomFromClock();
    // An exception leaving a thread function would call std::terminate.
    try {
        Run();
    } catch (const std::exception& e) {
        // Tasks report through their results; an escaped exception is a bug worth seeing.
        std::fprintf(stderr, "vellstream: task ended by an exception: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "vellstream: task ended by an exception\n");
    }
}

}  // namespace vell
