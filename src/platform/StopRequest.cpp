#include "StopRequest.h"

#include <atomic>

namespace vell {

namespace {
// Lock-free, so storing it is allowed in a signal handler.
std::atomic<bool> g_stop{false};
static_assert(std::atomic<bool>::is_always_lock_free);
}  // namespace

void RequestStop() noexcept { g_stop.store(true, std::memory_order_relaxed); }
bool StopRequested() noexcept { return g_stop.load(std::memory_order_relaxed); }
void ClearStopRequest() noexcept { g_stop.store(false, std::memory_order_relaxed); }

}  // namespace vell
