#pragma once
// The main window's publishing, apart from its drawing: one upload at a time, the apps waiting
// for it by their items' keys (first in first out), what each app's attempts told so far, and
// what the end of an attempt means (by the rule the command line follows too). Pure state:
// the window asks it and then shows what it says.
#include <deque>
#include <map>
#include <optional>
#include <string>

#include "platform/WinTypes.h"
#include "service/PublishPackage.h"
#include "service/PublishRetryRule.h"

namespace vell {

class PublishQueue {
public:
    enum class Admission {
        Start,    // the upload slot is free: the app goes now
        Ask,      // an upload runs: the publisher is asked whether to queue the app
        Queued,   // the publisher said yes while the upload still runs: the app waits
        Refused,  // the publisher said no while the upload still runs: nothing happens
    };
    enum class Outcome {
        Published,        // the service has the app
        RetryAfterPause,  // the same app goes again after the pause; it keeps the slot meanwhile
        StopPackFailed,   // the app goes back to rest: it could not be packed
        StopRefused,      // the app goes back to rest: the service refused it too often
        Gone,             // the app's item went while it was sent; the slot is free
    };

    // What a click on an app's publish button leads to.
    Admission Request() const { return running_ > 0 ? Admission::Ask : Admission::Start; }
    // The publisher's answer to the queue question. The question is a loop of its own: the
    // running upload may have ended meanwhile, and then the app goes at once whatever the answer.
    Admission Answer(WPARAM key, bool yes);

    // The app's attempt starts and takes the slot. An app that starts from rest begins a new
    // history; a resumed one keeps its own. Returns whether the attempt packs the archive afresh.
    bool Begin(WPARAM key, bool resumed);
    // The attempt could not be started: the slot is free again.
    void BeginFailed() { running_ = 0; }
    // The end of an attempt started for the signed-in publisher. `listed` says whether its
    // item is still in the list. Every outcome but a retry frees the slot.
    Outcome Finish(WPARAM key, const std::string& status, bool packFailed, bool repacked, bool listed);
    // The pause before the app's next attempt begins; it holds the slot until TakeRetry.
    void PauseBeforeRetry(WPARAM key) { retryKey_ = key; }
    // After the pause: the app to send again (0 when none), which no longer holds the slot.
    WPARAM TakeRetry();
    // The next queued app once the slot is free, taken out of the queue; nothing while an
    // upload runs or nobody waits.
    std::optional<WPARAM> NextQueued();

    // The app's item left the list: it waits no more and its history goes.
    void Remove(WPARAM key);
    // The lists were emptied: nobody waits any more.
    void ClearQueue() { queue_.clear(); }

    int Running() const { return running_; }
    // Tests stand in for running uploads.
    void SetRunning(int count) { running_ = count; }
    bool IsQueued(WPARAM key) const;
    const std::deque<WPARAM>& Queue() const { return queue_; }
    // The history of an app being published, or nullptr.
    const PublishHistory* HistoryOf(WPARAM key) const;

private:
    int running_ = 0;
    std::deque<WPARAM> queue_;
    // What the attempts of each app being published told so far (repack, refusals in a row).
    std::map<WPARAM, PublishHistory> history_;
    WPARAM retryKey_ = 0;
};

}  // namespace vell
