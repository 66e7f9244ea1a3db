#pragma once
// The data root's one upload at a time, across processes: an exclusive flock on
// config/upload.lock, held from packing the archive to the service's answer. Inside one process
// the window's queue already keeps uploads apart; this keeps the window and the command line, or
// two commands, from packing and sending at the same time. The system lets the lock go when its
// holder ends in any way, so a killed upload never blocks the next one.
#include <filesystem>
#include <functional>

namespace vell {

class UploadSlot {
public:
    enum class Outcome {
        Taken,       // this object holds the slot
        Busy,        // another holds it (only when not waiting)
        Stopped,     // the wait ended on request before the slot was free
        Unavailable  // the lock file cannot be opened: nothing to wait for
    };

    UploadSlot() = default;
    ~UploadSlot() { Release(); }
    UploadSlot(const UploadSlot&) = delete;
    UploadSlot& operator=(const UploadSlot&) = delete;

    // Takes the slot if it is free now.
    Outcome TryTake();
    // Takes the slot, waiting while someone else holds it. `waiting` is called once, when the
    // wait begins; `stop` (and the program's stop request) is asked while waiting.
    Outcome Take(const std::function<bool()>& stop, const std::function<void()>& waiting = {});
    bool Held() const { return fd_ >= 0; }
    void Release();

    static std::filesystem::path LockPath();

private:
    int Open(Outcome& failure);
    int fd_ = -1;
};

}  // namespace vell
