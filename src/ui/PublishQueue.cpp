/*
 * Keeps one upload slot in running_, a first-in-first-out queue of waiting keys and each key's
 * attempt history. Finish turns the end of an attempt into an outcome through
 * PublishRetryRule::Judge. A retry keeps the slot until TakeRetry hands the key back and frees it.
 */
#include "PublishQueue.h"

#include <algorithm>

namespace vell {

PublishQueue::Admission PublishQueue::Answer(WPARAM key, bool yes) {
    if (running_ == 0) return Admission::Start;
    if (!yes) return Admission::Refused;
    // A key already waiting is not added again, so a second yes keeps its first place.
    if (!IsQueued(key)) queue_.push_back(key);
    return Admission::Queued;
}

bool PublishQueue::Begin(WPARAM key, bool resumed) {
    running_ = 1;
    // Erasing first makes operator[] below create a fresh default history, whose repackNext then
    // answers for a new start.
    if (!resumed) history_.erase(key);
    return history_[key].repackNext;
}

PublishQueue::Outcome PublishQueue::Finish(WPARAM key, const std::string& status, bool packFailed, bool repacked,
                                           bool listed) {
    const PublishRetryRule::Verdict verdict = PublishRetryRule::Judge(history_[key], status, packFailed, repacked);
    auto release = [this, key] {
        history_.erase(key);
        if (running_ > 0) --running_;
    };
    // Published is judged before listed, so an app whose item went meanwhile still reports
    // Published.
    if (verdict == PublishRetryRule::Verdict::Published) {
        release();
        return Outcome::Published;
    }
    if (!listed) {
        release();
        return Outcome::Gone;
    }
    switch (verdict) {
    case PublishRetryRule::Verdict::StopRefused: release(); return Outcome::StopRefused;
    case PublishRetryRule::Verdict::StopPackFailed: release(); return Outcome::StopPackFailed;
    // Any other verdict keeps running_ and the history, so the next Begin with resumed set reads
    // what earlier attempts recorded.
    default: return Outcome::RetryAfterPause;
    }
}

WPARAM PublishQueue::TakeRetry() {
    const WPARAM key = retryKey_;
    retryKey_ = 0;
    running_ = 0;
    return key;
}

std::optional<WPARAM> PublishQueue::NextQueued() {
    if (queue_.empty() || running_ != 0) return std::nullopt;
    const WPARAM key = queue_.front();
    queue_.pop_front();
    return key;
}

void PublishQueue::Remove(WPARAM key) {
    std::erase(queue_, key);
    history_.erase(key);
}

bool PublishQueue::IsQueued(WPARAM key) const { return std::find(queue_.begin(), queue_.end(), key) != queue_.end(); }

const PublishHistory* PublishQueue::HistoryOf(WPARAM key) const {
    auto it = history_.find(key);
    return it == history_.end() ? nullptr : &it->second;
}

}  // namespace vell
