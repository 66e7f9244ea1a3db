#include "FileDialogAnswers.h"

#include <deque>
#include <mutex>

namespace vell {

namespace {

// The dialogs run on the UI thread, but a lock costs nothing here and keeps a stray caller safe.
struct Answers {
    std::mutex mutex;
    std::deque<std::vector<std::string>> queue;
};

Answers& Queue() {
    static Answers answers;
    return answers;
}

}  // namespace

void QueueFileDialogAnswer(std::vector<std::string> paths) {
    Answers& a = Queue();
    std::lock_guard lock(a.mutex);
    a.queue.push_back(std::move(paths));
}

std::optional<std::vector<std::string>> TakeFileDialogAnswer() {
    Answers& a = Queue();
    std::lock_guard lock(a.mutex);
    if (a.queue.empty()) return std::nullopt;
    std::vector<std::string> paths = std::move(a.queue.front());
    a.queue.pop_front();
    return paths;
}

void ClearFileDialogAnswers() {
    Answers& a = Queue();
    std::lock_guard lock(a.mutex);
    a.queue.clear();
}

}  // namespace vell
