/*
 * A state machine stepped by Tick. An accepted upload counts ticks in kAwaitingBuilds and switches
 * to kLoading after kTicksBeforeReload. LoadDone returns to rest once no builds are pending.
 */
#include "PublishedListRefresh.h"

namespace vell {

void PublishedListRefresh::SignedOut() {
    state_ = kOff;
    loading_ = false;
    pendingBuilds_ = 0;
}

PublishedListRefresh::TickResult PublishedListRefresh::Tick(bool transfersRun) {
    TickResult result;
    if (state_ == kOff) return result;
    if (state_ == kAwaitingBuilds) {
        if (ticks_ >= kTicksBeforeReload) {
            state_ = kLoading;
            ticks_ = 0;
        }
        // The switching tick is counted too: from ticks_ 0, the 21st tick switches, shows a frame
        // in the same call and leaves ticks_ at 1.
        ++ticks_;
    }
    if (state_ == kLoading) {
        result.frame = frame_;
        frame_ = frame_ >= kLastFrame ? 1 : frame_ + 1;
        result.startLoad = !transfersRun && !loading_;
    }
    return result;
}

void PublishedListRefresh::AppListed(int behindPlaceholder) {
    if (pendingBuilds_ > 0) --pendingBuilds_;
    if (pendingBuilds_ == 0 && behindPlaceholder > 0) pendingBuilds_ = behindPlaceholder;
}

void PublishedListRefresh::LoadDone() {
    ticks_ = 0;
    loading_ = false;
    state_ = pendingBuilds_ > 0 ? kAwaitingBuilds : kResting;
}

void PublishedListRefresh::AppAccepted() {
    ++pendingBuilds_;
    state_ = kAwaitingBuilds;
    ticks_ = 0;
}

}  // namespace vell
