#pragma once
// One client per user and data root. The first start listens on a Unix socket of the user's
// runtime folder; a later start finds it, hands over the books it was given and ends. The
// socket's name comes from the data root, so programs with a data root of their own (tests,
// scripts) never meet. A lock file decides between two starts at the same moment, and a socket
// file that nobody answers on is left over from a run that ended badly: it is replaced.
//
// What arrives is only a list of absolute paths. The running client treats each as a dropped
// file, with the same checks, so nothing sent here can do more than name a file.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/WinTypes.h"

namespace vell {

class SingleInstance {
public:
    // A hand-over holds at most this many paths of at most this many bytes each.
    static constexpr std::size_t kMaxBooks = 256;
    static constexpr std::size_t kMaxPathBytes = 4096;
    // How long a request may take on the running side, and how long a later start waits for
    // its answer.
    static constexpr std::chrono::milliseconds kRequestTime{2000};
    static constexpr std::chrono::milliseconds kAnswerTime{5000};

    enum class Role {
        Primary,     // this process listens; later starts hand their books to it
        HandedOver,  // the running client took the books: this start ends
        Alone,       // no socket could be made (the reason is in message); run without one
        Failed,      // another client runs but did not take the books, or may not be joined
    };
    struct Outcome {
        Role role = Role::Alone;
        std::string message;
    };

    SingleInstance() = default;
    // Stops listening and removes the socket when it is still ours.
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // Becomes the running client, or hands `books` (made absolute against the working folder)
    // to the one that runs. With `mayHandOver` false a running client is not joined: the
    // outcome is Failed, for runs that must be on their own (scripted ones).
    Outcome Start(const std::vector<std::string>& books, bool mayHandOver = true);

    // From now on each hand-over posts `message` to `hwnd`; hand-overs that came earlier are
    // announced at once. nullptr stops the posts (the hand-overs are still kept).
    void SetReceiver(HWND hwnd, UINT message);
    // The books of each hand-over since the last call, in order of arrival. A hand-over
    // without books is an empty list: a start that only asks to see the client.
    std::vector<std::vector<std::string>> TakeReceived();

    bool Listening() const { return listenFd_ >= 0; }
    const std::filesystem::path& SocketPath() const { return socketPath_; }

    // The folder of the sockets: $XDG_RUNTIME_DIR when it is an absolute folder of this user,
    // else /tmp/vellstream-<uid>, made 0700 and checked to be ours and no link. Empty (with
    // the reason in `error`) when neither will do.
    static std::filesystem::path RuntimeFolder(std::string& error);
    // The socket of this user and the current data root in that folder, or empty.
    static std::filesystem::path SocketPathFor(const std::filesystem::path& dataRoot, std::string& error);
    // Relative paths joined to the working folder; "." steps dropped, nothing else changed.
    static std::vector<std::string> AbsolutePaths(const std::vector<std::string>& paths);
    // The request a later start sends: "VSBK", the count, then each path's length and bytes
    // (lengths big-endian, 32 bits). The answer is one byte: 'A' taken, 'R' refused.
    static std::string EncodeRequest(const std::vector<std::string>& paths);

private:
    enum class Connect { Connected, NoListener, Busy, Error };
    Connect TryConnect(int& fd, std::string& error) const;
    // Sends the books on a connected socket and waits for the answer: true when they were
    // taken; `closed` when the other side ended without answering.
    static bool HandOver(int fd, const std::vector<std::string>& books, bool& closed, std::string& error);
    bool Listen(std::string& error);
    void Serve();
    void ServeOne(int fd);
    void Stop();

    std::filesystem::path socketPath_;
    std::filesystem::path lockPath_;
    int listenFd_ = -1;
    int wakeRead_ = -1, wakeWrite_ = -1;
    dev_t socketDev_ = 0;
    ino_t socketIno_ = 0;
    std::thread thread_;

    std::mutex mutex_;
    std::vector<std::vector<std::string>> received_;
    HWND receiver_ = nullptr;
    UINT message_ = 0;
};

}  // namespace vell
