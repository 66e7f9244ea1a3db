// When the main window reads its published list again, without a window: the states, the
// ticks before a read, the builds awaited and the loading frames, driven tick by tick.
#include <gtest/gtest.h>

#include <string>

#include "ui/PublishedListRefresh.h"

using namespace vell;

namespace {

using Refresh = PublishedListRefresh;

// Ticks until a tick asks for a load (at most `limit`); how many ticks that took, or -1.
int TicksUntilLoad(Refresh& refresh, int limit = 100) {
    for (int tick = 1; tick <= limit; ++tick)
        if (refresh.Tick(false).startLoad) return tick;
    return -1;
}

}  // namespace

TEST(PublishedListRefreshTest, TheValuesOfTheStatesStayWhatTheWindowReports) {
    EXPECT_EQ(Refresh::kOff, 0);
    EXPECT_EQ(Refresh::kResting, 1);
    EXPECT_EQ(Refresh::kAwaitingBuilds, 2);
    EXPECT_EQ(Refresh::kLoading, 3);
}

TEST(PublishedListRefreshTest, TheFirstLoadAnimatesAndStartsOnceThenRests) {
    Refresh refresh;
    refresh.SignedIn();
    EXPECT_EQ(refresh.state(), Refresh::kLoading);
    EXPECT_TRUE(refresh.WantsTicks());
    refresh.LoadStarted();
    // A load runs: the frames turn and no second load starts.
    std::string frames;
    for (int tick = 0; tick < 10; ++tick) {
        Refresh::TickResult result = refresh.Tick(false);
        EXPECT_FALSE(result.startLoad) << tick;
        frames += std::to_string(result.frame);
    }
    EXPECT_EQ(frames, "0123456781");
    refresh.LoadDone();
    EXPECT_EQ(refresh.state(), Refresh::kResting);
    EXPECT_FALSE(refresh.loading());
    EXPECT_FALSE(refresh.WantsTicks());
    // Resting: a tick shows nothing and starts nothing.
    Refresh::TickResult result = refresh.Tick(false);
    EXPECT_EQ(result.frame, -1);
    EXPECT_FALSE(result.startLoad);
}

TEST(PublishedListRefreshTest, AnAcceptedUploadIsReadAgainAfterTwentyTicksUntilItsBuildIsListed) {
    Refresh refresh;
    refresh.LoadDone();
    refresh.AppAccepted();
    EXPECT_EQ(refresh.state(), Refresh::kAwaitingBuilds);
    EXPECT_EQ(refresh.pendingBuilds(), 1);
    EXPECT_TRUE(refresh.WantsTicks());
    // Twenty ticks pass without a frame; the next one reads.
    for (int tick = 1; tick <= Refresh::kTicksBeforeReload; ++tick) {
        Refresh::TickResult result = refresh.Tick(false);
        ASSERT_EQ(result.frame, -1) << tick;
        ASSERT_FALSE(result.startLoad) << tick;
    }
    EXPECT_TRUE(refresh.Tick(false).startLoad);
    EXPECT_EQ(refresh.state(), Refresh::kLoading);
    refresh.LoadStarted();
    // The build is not listed yet: the same wait starts again.
    refresh.LoadDone();
    EXPECT_EQ(refresh.state(), Refresh::kAwaitingBuilds);
    EXPECT_EQ(TicksUntilLoad(refresh), Refresh::kTicksBeforeReload + 1);
    refresh.LoadStarted();
    refresh.AppListed(0);
    EXPECT_EQ(refresh.pendingBuilds(), 0);
    refresh.LoadDone();
    EXPECT_EQ(refresh.state(), Refresh::kResting);
}

TEST(PublishedListRefreshTest, ADownloadADeletionOrARunningLoadHoldsTheNextRead) {
    Refresh refresh;
    refresh.SignedIn();
    EXPECT_FALSE(refresh.Tick(true).startLoad);
    EXPECT_TRUE(refresh.Tick(false).startLoad);
    refresh.LoadStarted();
    EXPECT_FALSE(refresh.Tick(false).startLoad);
    refresh.LoadNotStarted();
    EXPECT_TRUE(refresh.Tick(false).startLoad);
}

TEST(PublishedListRefreshTest, ItemsBehindTheFirstPlaceholderAreBuildsStillAwaited) {
    struct Case {
        const char* what;
        int pendingBefore;
        int behindPlaceholder;
        int pendingAfter;
    };
    const Case cases[] = {
        {"the last awaited build", 1, 0, 0},
        {"one of three", 3, 2, 2},
        {"the count ran out while placeholders are left", 1, 2, 2},
        {"more awaited than placeholders left", 3, 1, 2},
        {"an app nobody waited for", 0, 0, 0},
    };
    for (const Case& c : cases) {
        Refresh refresh;
        for (int i = 0; i < c.pendingBefore; ++i) refresh.AppAccepted();
        refresh.AppListed(c.behindPlaceholder);
        EXPECT_EQ(refresh.pendingBuilds(), c.pendingAfter) << c.what;
    }
}

TEST(PublishedListRefreshTest, SignedOutNothingIsReadOrAwaited) {
    Refresh refresh;
    refresh.AppAccepted();
    refresh.LoadStarted();
    refresh.SignedOut();
    EXPECT_EQ(refresh.state(), Refresh::kOff);
    EXPECT_EQ(refresh.pendingBuilds(), 0);
    EXPECT_FALSE(refresh.loading());
    EXPECT_FALSE(refresh.WantsTicks());
    EXPECT_EQ(TicksUntilLoad(refresh, 50), -1);
    EXPECT_EQ(refresh.Tick(false).frame, -1);
    // The next sign-in's load ends in the state it finds.
    refresh.LoadDone();
    EXPECT_EQ(refresh.state(), Refresh::kResting);
}
