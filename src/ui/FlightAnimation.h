#pragma once
// The flight of a freshly published app's picture from its place in the upper list to its
// placeholder in the lower one, apart from its drawing. Pure state: the window calls Tick() on
// each animation timer tick and puts the picture where it says.
namespace vell {

class FlightAnimation {
public:
    // A rectangle in window co-ordinates.
    struct Box {
        int left = 0;
        int top = 0;
        int right = 0;
        int bottom = 0;
        bool IsEmpty() const { return right <= left || bottom <= top; }
        bool operator==(const Box&) const = default;
    };
    static constexpr int kSteps = 35;
    // The flying picture's size, that of an item.
    static constexpr int kWidth = 102;
    static constexpr int kHeight = 138;

    enum class Action {
        None,    // nothing flies
        Wait,    // the placeholder has no place yet: the flight starts once it has one
        Launch,  // the flight starts: the picture appears at `from`, then moves to `at`
        Move,    // the picture moves to `at`
        Land,    // the flight ended: the picture goes and the placeholder shows
    };
    struct Step {
        Action action = Action::None;
        Box at;
    };

    // A flight starts from the app's place.
    void Start(const Box& from);
    // The flight ends at once (log-out).
    void Stop() { step_ = 0; }
    bool Flying() const { return step_ != 0; }
    int step() const { return step_; }
    const Box& from() const { return from_; }
    const Box& to() const { return to_; }

    // One tick. `targetListed` says the placeholder is still in its list and `target` is its
    // place then (empty before its first layout). A placeholder that went leaves the flight
    // aimed where it was.
    Step Tick(bool targetListed, const Box& target);
    // Where the picture stands at `step`: each step goes an equal share of the way, truncated.
    Box PositionAt(int step) const;

private:
    int step_ = 0;
    Box from_;
    Box to_;
};

}  // namespace vell
