#pragma once
// The sliding strip of three introduction pages in the registration window. Pure state: the
// window calls Tick() every 20 ms and shows SourceRect() of the strip while a slide runs.
#include <string>

namespace vell {

class IntroCarousel {
public:
    static constexpr int kPageWidth = 410;
    static constexpr int kPageHeight = 408;
    static constexpr int kPages = 3;
    static constexpr int kTickMs = 20;
    static constexpr int kRestMs = 3000;

    int page() const { return page_; }
    int offset() const { return offset_; }
    int direction() const { return direction_; }
    int elapsed() const { return elapsed_; }

    // Returns whether the indicators change (a different page was chosen).
    bool Select(int page);
    bool Next() { return Select(page_ >= kPages - 1 ? 0 : page_ + 1); }
    bool Previous() { return Select(page_ <= 0 ? kPages - 1 : page_ - 1); }
    // One timer tick. Returns true when the visible part of the strip must be redrawn; sets
    // pageChanged when the rest ran out and the next page was chosen.
    bool Tick(bool* pageChanged = nullptr);
    // The background image description of the picture control for the current offset.
    std::string ImageDescription() const;

private:
    int page_ = 0;
    int offset_ = 0;
    int direction_ = 0;  // 0 at rest, 1 towards larger offsets, 2 towards smaller ones
    int elapsed_ = 0;
};

}  // namespace vell
