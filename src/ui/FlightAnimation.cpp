/*
 * Steps a flight through step_: 0 is idle, and at 1 a tick waits for the target's place or
 * launches. Later ticks move until the tick at kSteps lands and returns to 0, so positions run
 * from step 2 to 35. to_ changes only at launch.
 */
#include "FlightAnimation.h"

namespace vell {

void FlightAnimation::Start(const Box& from) {
    from_ = from;
    step_ = 1;
}

FlightAnimation::Step FlightAnimation::Tick(bool targetListed, const Box& target) {
    Step result;
    if (step_ == 0) return result;
    if (step_ == 1) {
        // The placeholder gets its place at the next layout; the flight starts once it has one.
        if (targetListed && target.IsEmpty()) {
            result.action = Action::Wait;
            return result;
        }
        if (targetListed) to_ = target;
        result.action = Action::Launch;
    } else if (step_ >= kSteps) {
        step_ = 0;
        result.action = Action::Land;
        return result;
    } else {
        result.action = Action::Move;
    }
    ++step_;
    result.at = PositionAt(step_);
    return result;
}

FlightAnimation::Box FlightAnimation::PositionAt(int step) const {
    // Each share is truncated before it is multiplied: from left 0 to 100 the share is 2 pixels,
    // so step 35 gives 70.
    const int left = from_.left + ((to_.left - from_.left) / kSteps) * step;
    const int top = from_.top + ((to_.top - from_.top) / kSteps) * step;
    return Box{left, top, left + kWidth, top + kHeight};
}

}  // namespace vell
