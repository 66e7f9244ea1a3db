/*
 * Holds an exclusive flock on one lock file in the config folder. The descriptor stays open in fd_
 * while the slot is held, and closing it releases the lock. TryTake opens and locks without
 * blocking, Take repeats that every 50 ms until the slot is taken, stopped or unavailable, and
 * Release or the destructor gives it back.
 */
#include "UploadSlot.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "app/DiagnosticLog.h"
#include "platform/Folders.h"
#include "platform/StopRequest.h"

namespace vell {

namespace {

// A wait is a poll: a blocking flock could not be ended by a closing window.
constexpr auto kPollInterval = std::chrono::milliseconds(50);

}  // namespace

std::filesystem::path UploadSlot::LockPath() { return DataFolder("config") / "upload.lock"; }

int UploadSlot::Open(Outcome& failure) {
    auto path = LockPath();
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        failure = Outcome::Unavailable;
        VELL_REPORT("UploadSlot::Open", "cannot open %s: errno %d", path.c_str(), errno);
    }
    return fd;
}

UploadSlot::Outcome UploadSlot::TryTake() {
    // This object already holds the slot, so taking it again does nothing.
    if (fd_ >= 0) return Outcome::Taken;
    Outcome failure = Outcome::Taken;
    int fd = Open(failure);
    if (fd < 0) return failure;
    int rc;
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    // The descriptor is closed on any flock failure, so a busy attempt leaves nothing open.
    if (rc != 0) {
        ::close(fd);
        return Outcome::Busy;
    }
    fd_ = fd;
    return Outcome::Taken;
}

UploadSlot::Outcome UploadSlot::Take(const std::function<bool()>& stop, const std::function<void()>& waiting) {
    bool told = false;
    for (;;) {
        Outcome outcome = TryTake();
        if (outcome != Outcome::Busy) return outcome;
        if (!told) {
            told = true;
            if (waiting) waiting();
        }
        // The stop check follows each busy attempt, so a slot that is free is taken even after a
        // stop was asked for.
        if (StopRequested() || (stop && stop())) return Outcome::Stopped;
        std::this_thread::sleep_for(kPollInterval);
    }
}

void UploadSlot::Release() {
    if (fd_ < 0) return;
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
    // -1 marks the slot as not held, so a second Release does nothing.
    fd_ = -1;
}

}  // namespace vell
