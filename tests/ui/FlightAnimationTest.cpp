// The flight of a published app's picture without a window: its start, the truncated equal
// steps towards the placeholder, the wait for the placeholder's place and the landing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "ui/FlightAnimation.h"

using namespace vell;

namespace {

using Flight = FlightAnimation;
using Action = FlightAnimation::Action;

std::string Text(const Flight::Box& b) {
    return std::to_string(b.left) + "," + std::to_string(b.top) + "," + std::to_string(b.right) + "," +
           std::to_string(b.bottom);
}

const Flight::Box kFrom{300, 100, 402, 238};
// To the left and down, by distances that 35 does not divide.
const Flight::Box kTo{12, 420, 114, 558};

}  // namespace

TEST(FlightAnimationTest, ThePictureMovesInEqualTruncatedStepsAndLandsAfterThirtyFive) {
    Flight flight;
    EXPECT_FALSE(flight.Flying());
    EXPECT_EQ(flight.Tick(true, kTo).action, Action::None);
    flight.Start(kFrom);
    EXPECT_TRUE(flight.Flying());
    const int dx = kTo.left - kFrom.left, dy = kTo.top - kFrom.top;
    ASSERT_NE(dx % Flight::kSteps, 0);
    ASSERT_NE(dy % Flight::kSteps, 0);
    for (int tick = 1; tick < Flight::kSteps; ++tick) {
        Flight::Step step = flight.Tick(true, kTo);
        ASSERT_EQ(step.action, tick == 1 ? Action::Launch : Action::Move) << tick;
        // After tick k the picture stands at step k + 1, at the item's size.
        const int left = kFrom.left + (dx / Flight::kSteps) * (tick + 1);
        const int top = kFrom.top + (dy / Flight::kSteps) * (tick + 1);
        ASSERT_EQ(Text(step.at), Text({left, top, left + 102, top + 138})) << tick;
        ASSERT_EQ(step.at, flight.PositionAt(tick + 1)) << tick;
    }
    // The last step ends short of the placeholder by the truncated shares, never past it.
    const Flight::Box last = flight.PositionAt(Flight::kSteps);
    EXPECT_LE(std::abs(last.left - kTo.left), Flight::kSteps);
    EXPECT_LE(std::abs(last.top - kTo.top), Flight::kSteps);
    EXPECT_GE(last.left, kTo.left);
    EXPECT_EQ(flight.Tick(true, kTo).action, Action::Land);
    EXPECT_FALSE(flight.Flying());
    EXPECT_EQ(flight.Tick(true, kTo).action, Action::None);
}

TEST(FlightAnimationTest, TheFlightWaitsForThePlaceholdersFirstLayout) {
    Flight flight;
    flight.Start(kFrom);
    EXPECT_EQ(flight.Tick(true, Flight::Box{}).action, Action::Wait);
    EXPECT_EQ(flight.Tick(true, Flight::Box{50, 50, 50, 50}).action, Action::Wait);
    EXPECT_EQ(flight.step(), 1);
    Flight::Step step = flight.Tick(true, kTo);
    EXPECT_EQ(step.action, Action::Launch);
    EXPECT_EQ(flight.to(), kTo);
    EXPECT_EQ(step.at, flight.PositionAt(2));
}

TEST(FlightAnimationTest, APlaceholderThatWentLeavesTheFlightAimedWhereTheLastOneWas) {
    Flight flight;
    flight.Start(kFrom);
    flight.Tick(true, kTo);
    flight.Stop();
    EXPECT_FALSE(flight.Flying());
    // The next flight's placeholder went before its first tick: no waiting for a layout, and
    // the way is the one aimed at before.
    const Flight::Box from{40, 40, 142, 178};
    flight.Start(from);
    Flight::Step step = flight.Tick(false, Flight::Box{});
    EXPECT_EQ(step.action, Action::Launch);
    EXPECT_EQ(flight.from(), from);
    EXPECT_EQ(flight.to(), kTo);
    // Later ticks ignore where the placeholder is now.
    EXPECT_EQ(flight.Tick(true, Flight::Box{0, 0, 10, 10}).at, flight.PositionAt(3));
}
