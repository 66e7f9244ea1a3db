// The main window's publishing queue without a window: admission, the order of the queue, and
// what each end of an attempt means for the slot, the queue and the app's history.
#include <gtest/gtest.h>

#include "service/PublishRetryRule.h"
#include "ui/PublishQueue.h"

using namespace vell;

namespace {

using Admission = PublishQueue::Admission;
using Outcome = PublishQueue::Outcome;

// A queue whose slot is held by the app with key 1.
PublishQueue Busy() {
    PublishQueue queue;
    EXPECT_EQ(queue.Request(), Admission::Start);
    queue.Begin(1, false);
    return queue;
}

}  // namespace

TEST(PublishQueueTest, AFreeSlotStartsAtOnceAndABusyOneAsksAndQueuesOnlyOnYes) {
    PublishQueue queue = Busy();
    EXPECT_EQ(queue.Running(), 1);
    EXPECT_EQ(queue.Request(), Admission::Ask);
    EXPECT_EQ(queue.Answer(2, false), Admission::Refused);
    EXPECT_FALSE(queue.IsQueued(2));
    EXPECT_EQ(queue.Answer(3, true), Admission::Queued);
    EXPECT_EQ(queue.Answer(2, true), Admission::Queued);
    // A second yes for a waiting app does not queue it twice.
    EXPECT_EQ(queue.Answer(3, true), Admission::Queued);
    EXPECT_EQ(queue.Queue(), (std::deque<WPARAM>{3, 2}));
    // Nobody is taken while the upload runs.
    EXPECT_EQ(queue.NextQueued(), std::nullopt);

    // The upload ended while the question was open: the app goes now, whatever the answer.
    EXPECT_EQ(queue.Finish(1, "1", false, false, true), Outcome::Published);
    EXPECT_EQ(queue.Running(), 0);
    EXPECT_EQ(queue.Answer(4, false), Admission::Start);
    EXPECT_EQ(queue.Answer(4, true), Admission::Start);
    EXPECT_FALSE(queue.IsQueued(4));
}

TEST(PublishQueueTest, WaitingAppsLeaveFirstInFirstOutOneAtATime) {
    PublishQueue queue = Busy();
    for (WPARAM key : {5, 3, 4}) queue.Answer(key, true);
    // An app whose item went waits no more.
    queue.Remove(3);
    EXPECT_EQ(queue.Finish(1, "1", false, false, true), Outcome::Published);
    ASSERT_EQ(queue.NextQueued(), WPARAM{5});
    queue.Begin(5, false);
    EXPECT_EQ(queue.NextQueued(), std::nullopt);
    EXPECT_EQ(queue.Finish(5, "1", false, false, true), Outcome::Published);
    EXPECT_EQ(queue.NextQueued(), WPARAM{4});
    EXPECT_EQ(queue.NextQueued(), std::nullopt);
    queue.Answer(6, true);  // the slot is free: not queued
    EXPECT_TRUE(queue.Queue().empty());
}

TEST(PublishQueueTest, EachEndOfAnAttemptFreesTheSlotExceptARetry) {
    struct Case {
        const char* what;
        std::string status;
        bool packFailed;
        bool listed;
        Outcome outcome;
        int running;  // after the attempt
    };
    const Case cases[] = {
        {"accepted", "1", false, true, Outcome::Published, 0},
        {"accepted after its item went", "1", false, false, Outcome::Published, 0},
        {"incomplete", "0", false, true, Outcome::RetryAfterPause, 1},
        {"no usable reply", "-1", false, true, Outcome::RetryAfterPause, 1},
        {"a first refusal", "-7", false, true, Outcome::RetryAfterPause, 1},
        {"cancelled wait for the slot", "", false, true, Outcome::RetryAfterPause, 1},
        {"packing failed", "", true, true, Outcome::StopPackFailed, 0},
        {"failed after its item went", "-1", false, false, Outcome::Gone, 0},
        {"packing failed after its item went", "", true, false, Outcome::Gone, 0},
    };
    for (const Case& c : cases) {
        PublishQueue queue = Busy();
        queue.Answer(2, true);
        EXPECT_EQ(queue.Finish(1, c.status, c.packFailed, false, c.listed), c.outcome) << c.what;
        EXPECT_EQ(queue.Running(), c.running) << c.what;
        // The history goes with every outcome but a retry.
        EXPECT_EQ(queue.HistoryOf(1) != nullptr, c.outcome == Outcome::RetryAfterPause) << c.what;
        // The next app may go exactly when the slot is free.
        EXPECT_EQ(queue.NextQueued().has_value(), c.running == 0) << c.what;
    }
}

TEST(PublishQueueTest, ARetryKeepsTheSlotUntilThePauseEndsAndKeepsItsHistoryWhenResumed) {
    PublishQueue queue = Busy();
    queue.Answer(2, true);
    EXPECT_EQ(queue.Finish(1, "-7", false, false, true), Outcome::RetryAfterPause);
    // A refusal has the next attempt pack afresh.
    ASSERT_NE(queue.HistoryOf(1), nullptr);
    EXPECT_TRUE(queue.HistoryOf(1)->repackNext);
    queue.PauseBeforeRetry(1);
    EXPECT_EQ(queue.Request(), Admission::Ask);
    EXPECT_EQ(queue.NextQueued(), std::nullopt);
    EXPECT_EQ(queue.TakeRetry(), WPARAM{1});
    EXPECT_EQ(queue.Running(), 0);
    EXPECT_EQ(queue.TakeRetry(), WPARAM{0});
    // The resumed attempt packs afresh; one from rest forgets what the earlier ones told.
    EXPECT_TRUE(queue.Begin(1, true));
    queue.Finish(1, "-7", false, false, true);
    queue.TakeRetry();
    EXPECT_FALSE(queue.Begin(1, false));
    EXPECT_EQ(queue.HistoryOf(1)->refusals, 0);
}

TEST(PublishQueueTest, TheSameRefusalThreeTimesAfterARepackStops) {
    PublishQueue queue = Busy();
    // The first refusal has the archive packed again; it is the repacked attempts that count.
    EXPECT_EQ(queue.Finish(1, "-7", false, false, true), Outcome::RetryAfterPause);
    queue.TakeRetry();
    EXPECT_TRUE(queue.Begin(1, true));
    EXPECT_EQ(queue.Finish(1, "-7", false, true, true), Outcome::RetryAfterPause);
    queue.TakeRetry();
    // Another refusal in between starts the count again.
    EXPECT_FALSE(queue.Begin(1, true));
    EXPECT_EQ(queue.Finish(1, "-8", false, false, true), Outcome::RetryAfterPause);
    for (int attempt = 0; attempt < 2; ++attempt) {
        queue.TakeRetry();
        queue.Begin(1, true);
        EXPECT_EQ(queue.Finish(1, "-7", false, false, true), Outcome::RetryAfterPause) << attempt;
    }
    queue.TakeRetry();
    queue.Begin(1, true);
    EXPECT_EQ(queue.Finish(1, "-7", false, false, true), Outcome::StopRefused);
    EXPECT_EQ(queue.Running(), 0);
    EXPECT_EQ(queue.HistoryOf(1), nullptr);
}

TEST(PublishQueueTest, RemovingAnAppForgetsItsPlaceAndItsHistoryButClearingOnlyTheQueue) {
    PublishQueue queue = Busy();
    queue.Finish(1, "-7", false, false, true);
    queue.Answer(2, true);
    queue.Answer(3, true);
    queue.ClearQueue();
    EXPECT_TRUE(queue.Queue().empty());
    EXPECT_NE(queue.HistoryOf(1), nullptr);
    queue.Remove(1);
    EXPECT_EQ(queue.HistoryOf(1), nullptr);
    // Tests stand in for a running upload.
    queue.SetRunning(0);
    EXPECT_EQ(queue.Request(), Admission::Start);
}

TEST(PublishRetryRuleTest, OnlyAcceptanceOrAStopEndsTheAttempts) {
    using Verdict = PublishRetryRule::Verdict;
    PublishHistory history;
    EXPECT_EQ(PublishRetryRule::Judge(history, "1", false, false), Verdict::Published);
    EXPECT_EQ(PublishRetryRule::Judge(history, "0", false, false), Verdict::RetryAfterPause);
    EXPECT_EQ(PublishRetryRule::Judge(history, "", true, false), Verdict::StopPackFailed);
    // A repacked archive refused the same way three times stops before a packing failure would.
    for (int i = 0; i < PublishHistory::kRefusalsToStop - 1; ++i)
        EXPECT_EQ(PublishRetryRule::Judge(history, "-7", false, i == 0), Verdict::RetryAfterPause) << i;
    EXPECT_EQ(PublishRetryRule::Judge(history, "-7", true, false), Verdict::StopRefused);
    EXPECT_EQ(PublishRetryRule::kPauseMs, 1000u);
}
