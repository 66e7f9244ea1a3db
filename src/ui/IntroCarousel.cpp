/*
 * Keeps the page, the strip's pixel offset, the slide direction and the time at rest. Each Tick
 * first counts rest time and, after kRestMs, selects the next page. It then moves the offset
 * towards page times kPageWidth: 50 pixels a tick while 40 or more away, then 5. Example: from 0
 * to 410, eight ticks reach 400 and two more reach 410.
 */
#include "IntroCarousel.h"

#include <cstdlib>

namespace vell {

bool IntroCarousel::Select(int page) {
    if (page == page_) {
        direction_ = 0;
        return false;
    }
    direction_ = page > page_ ? 1 : 2;
    page_ = page;
    return true;
}

bool IntroCarousel::Tick(bool* pageChanged) {
    if (pageChanged) *pageChanged = false;
    if (elapsed_ < kRestMs) {
        elapsed_ += kTickMs;
    } else {
        bool changed = Next();
        if (pageChanged) *pageChanged = changed;
        elapsed_ = 0;
    }
    // A page above the last counts as page 0.
    int target = (page_ > kPages - 1 ? 0 : page_) * kPageWidth;
    if (direction_ == 0) return false;
    int d = std::abs(offset_ - target);
    if (direction_ == 1) {
        if (d >= 40 && offset_ < target) offset_ += 50;
        if (d < 40 && offset_ < target) offset_ += 5;
        // The stop test uses the distance from before this tick's move, so one more tick is needed
        // to end the slide and restart the rest time.
        if (d < 2 && offset_ >= target) {
            offset_ = target;
            direction_ = 0;
            elapsed_ = 0;
        }
    } else {
        if (d >= 40 && offset_ > target) offset_ -= 50;
        if (d < 40 && offset_ > target) offset_ -= 5;
        if (d < 2 && offset_ <= target) {
            offset_ = target;
            direction_ = 0;
            elapsed_ = 0;
        }
    }
    return true;
}

std::string IntroCarousel::ImageDescription() const {
    return "file='registerWnd/introImg.png' source='" + std::to_string(offset_) + ",0," +
           std::to_string(offset_ + kPageWidth) + "," + std::to_string(kPageHeight) + "' dest='0,0," +
           std::to_string(kPageWidth) + "," + std::to_string(kPageHeight) + "'";
}

}  // namespace vell
