/*
 * Keeps one running client per data root. The first start binds a Unix socket, named from a hash
 * of the data root in a folder private to the user, and serves it on its own thread. A later start
 * connects, sends the absolute paths of its books and ends once they are taken. A lock file beside
 * the socket lets one start at a time choose between listening and connecting, and Stop holds it
 * while removing the socket. Received books queue under mutex_, receiver_ is told by a posted
 * message_, and TakeReceived drains the queue.
 */
#include "SingleInstance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/Digest.h"
#include "platform/Folders.h"
#include "platform/MessageQueue.h"

namespace vell {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The first four bytes of every request; a request that starts otherwise is refused without
// reading further.
constexpr char kMagic[4] = {'V', 'S', 'B', 'K'};
// The single byte the serving side answers: kTaken when the books were queued, kRefused otherwise.
constexpr char kTaken = 'A';
constexpr char kRefused = 'R';

// Appends the four bytes most significant first: 258 gives the bytes 0, 0, 1, 2.
void PutBigEndian32(std::string& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xFF);
}

// The reverse of PutBigEndian32; the bytes are unsigned, so none sign-extends into the high bits.
std::uint32_t BigEndian32(const unsigned char* bytes) {
    return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) |
           std::uint32_t{bytes[3]};
}

// A deadline already past gives 0, so poll returns at once instead of waiting without limit as it
// would for a negative time.
int MillisecondsUntil(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(left);
}

// Waits until `fd` is ready for `events`, the deadline passes (false) or, when `abortFd` is
// given, that one becomes readable (false).
bool WaitFor(int fd, short events, Clock::time_point deadline, int abortFd = -1) {
    for (;;) {
        // With no abortFd only the first entry is passed to poll.
        pollfd fds[2] = {{fd, events, 0}, {abortFd, POLLIN, 0}};
        int n = poll(fds, abortFd >= 0 ? 2 : 1, MillisecondsUntil(deadline));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        // The abort descriptor wins even when fd is ready as well.
        if (abortFd >= 0 && fds[1].revents) return false;
        // POLLHUP or POLLERR alone also count as ready; the read or send that follows reports
        // them.
        return fds[0].revents != 0;
    }
}

// Reads exactly `size` bytes. False on the deadline, an error or the other side's end.
bool ReadFull(int fd, void* buffer, std::size_t size, Clock::time_point deadline, int abortFd = -1,
              bool* closed = nullptr) {
    auto* out = static_cast<char*>(buffer);
    while (size > 0) {
        if (!WaitFor(fd, POLLIN, deadline, abortFd)) return false;
        ssize_t n = read(fd, out, size);
        // The sockets are non-blocking, so EAGAIN after a wakeup just means waiting again.
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) {
            // closed is set only here: end of file (0) or a reset connection means the peer has
            // gone. On a deadline or abort it keeps the value the caller gave it.
            if (closed) *closed = n == 0 || errno == ECONNRESET;
            return false;
        }
        out += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool WriteFull(int fd, std::string_view bytes, Clock::time_point deadline, bool* closed = nullptr) {
    while (!bytes.empty()) {
        if (!WaitFor(fd, POLLOUT, deadline)) return false;
        // MSG_NOSIGNAL turns a write to a closed peer into EPIPE instead of a SIGPIPE that would
        // end the process.
        ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) {
            if (closed) *closed = errno == EPIPE || errno == ECONNRESET;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// An exclusive lock on the file, waiting for it at most `time`.
bool LockWithin(int fd, std::chrono::milliseconds time) {
    // flock is tried without blocking every 10 ms until the deadline; the lock lasts until fd is
    // closed.
    auto deadline = Clock::now() + time;
    for (;;) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
        // Errors other than contention, such as EBADF, fail at once.
        if (errno != EWOULDBLOCK && errno != EINTR) return false;
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

bool FillAddress(const fs::path& path, sockaddr_un& address) {
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    const std::string& text = path.native();
    // The path and its NUL must fit in sun_path (108 bytes on Linux), so a path of exactly sizeof
    // sun_path bytes is refused.
    if (text.empty() || text.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return true;
}

// Reads one request: the paths, or false when it is not one (wrong start, over a limit, a path
// that is not absolute or holds a NUL, or not complete by the deadline).
bool ReadRequest(int fd, int abortFd, std::vector<std::string>& paths) {
    // One deadline covers the whole request, so a peer that trickles bytes cannot hold the serving
    // thread past kRequestTime; abortFd lets Stop cut the wait short.
    auto deadline = Clock::now() + SingleInstance::kRequestTime;
    unsigned char head[8];
    if (!ReadFull(fd, head, sizeof head, deadline, abortFd) || std::memcmp(head, kMagic, 4) != 0) return false;
    std::uint32_t count = BigEndian32(head + 4);
    // The count and each length are checked before anything is allocated, so a header with a huge
    // count or length cannot make the server reserve a large buffer.
    if (count > SingleInstance::kMaxBooks) return false;
    for (std::uint32_t i = 0; i < count; ++i) {
        unsigned char length[4];
        if (!ReadFull(fd, length, sizeof length, deadline, abortFd)) return false;
        std::uint32_t size = BigEndian32(length);
        // Empty paths are refused as well.
        if (size == 0 || size > SingleInstance::kMaxPathBytes) return false;
        std::string path(size, '\0');
        if (!ReadFull(fd, path.data(), size, deadline, abortFd)) return false;
        // A relative path would be read against the serving process's working folder rather than
        // the sender's, so only absolute paths are taken.
        if (path[0] != '/' || path.find('\0') != std::string::npos) return false;
        paths.push_back(std::move(path));
    }
    return true;
}

}  // namespace

SingleInstance::~SingleInstance() { Stop(); }

fs::path SingleInstance::RuntimeFolder(std::string& error) {
    const uid_t uid = getuid();
    // The runtime folder is the session's own, so a folder there that is not private to the
    // user is not the runtime folder meant.
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/') {
        struct stat st {};
        if (stat(runtime, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == uid && (st.st_mode & 022) == 0)
            return fs::path(runtime);
    }
    // The fallback is /tmp/vellstream-<uid>, for uid 1000 "/tmp/vellstream-1000"; a folder already
    // there (EEXIST) passes here and is checked below.
    fs::path folder = "/tmp/vellstream-" + std::to_string(uid);
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        error = folder.string() + ": " + std::strerror(errno);
        return {};
    }
    // Opened without following a link, and checked and tightened through that descriptor, so
    // that nobody can swap the folder between the check and its use.
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    // A link at that name makes the O_NOFOLLOW open fail, and a folder owned by another user is
    // refused.
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != uid) {
        if (fd >= 0) close(fd);
        error = folder.string() + " is not a folder of this user";
        return {};
    }
    // Any group or other permission bit is cleared through the descriptor; a folder already at
    // 0700 is left alone.
    if ((st.st_mode & 077) != 0 && fchmod(fd, 0700) != 0) {
        close(fd);
        error = folder.string() + " cannot be made private";
        return {};
    }
    close(fd);
    return folder;
}

fs::path SingleInstance::SocketPathFor(const fs::path& dataRoot, std::string& error) {
    if (dataRoot.empty()) {
        error = "no data root";
        return {};
    }
    fs::path folder = RuntimeFolder(error);
    if (folder.empty()) return {};
    std::error_code ec;
    // weakly_canonical resolves links and "..", so two spellings of the same data root reach the
    // same socket; when it fails the root is used as given.
    fs::path root = fs::weakly_canonical(dataRoot, ec);
    if (ec) root = dataRoot;
    // Only the first 16 hex digits of the SHA-256 go into the name. The length is checked once
    // here, so later FillAddress calls on socketPath_ can ignore the result.
    fs::path socket = folder / ("vellstream-" + Sha256Hex(root.string()).substr(0, 16) + ".sock");
    sockaddr_un address;
    if (!FillAddress(socket, address)) {
        error = socket.string() + ": the path is too long for a socket";
        return {};
    }
    return socket;
}

std::vector<std::string> SingleInstance::AbsolutePaths(const std::vector<std::string>& paths) {
    std::vector<std::string> absolute;
    std::error_code ec;
    fs::path here = fs::current_path(ec);
    for (const std::string& text : paths) {
        fs::path path(text);
        // If the working folder cannot be read, relative paths pass on as given, and the serving
        // side refuses them.
        if (path.is_relative() && !ec) path = here / path;
        // "." steps only: removing ".." would differ from the file system when a link is passed.
        fs::path clean;
        // Iterating a path yields its parts, and "." parts and the empty part of a trailing slash
        // are dropped: "/home/u/./a.epub" becomes "/home/u/a.epub".
        for (const fs::path& part : path)
            if (part != "." && !part.empty()) clean /= part;
        absolute.push_back(clean.empty() ? text : clean.string());
    }
    return absolute;
}

std::string SingleInstance::EncodeRequest(const std::vector<std::string>& paths) {
    // The request is kMagic, then the count, then each path's length and bytes, with numbers as
    // big-endian 32-bit values; one path "/a.epub" makes 4 + 4 + 4 + 7 = 19 bytes. No limits are
    // checked here; HandOver checks them before sending.
    std::string request(kMagic, sizeof kMagic);
    PutBigEndian32(request, static_cast<std::uint32_t>(paths.size()));
    for (const std::string& path : paths) {
        PutBigEndian32(request, static_cast<std::uint32_t>(path.size()));
        request += path;
    }
    return request;
}

SingleInstance::Outcome SingleInstance::Start(const std::vector<std::string>& books, bool mayHandOver) {
    Outcome outcome;
    // A second Start on an instance that already serves returns Primary without touching the
    // socket.
    if (Listening()) {
        outcome.role = Role::Primary;
        return outcome;
    }
    socketPath_ = SocketPathFor(DataRoot(), outcome.message);
    if (socketPath_.empty()) return outcome;
    // "x.sock" gives "x.lock" in the same folder.
    lockPath_ = fs::path(socketPath_).replace_extension(".lock");
    const std::vector<std::string> absolute = AbsolutePaths(books);
    // A client that was ending when this start reached it may close without an answer; the
    // second round finds the socket gone and this start becomes the running client itself.
    for (int round = 0; round < 2; ++round) {
        int lockFd = open(lockPath_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (lockFd < 0) {
            outcome.message = lockPath_.string() + ": " + std::strerror(errno);
            return outcome;
        }
        // Another start holding the lock past kAnswerTime makes this one fail rather than wait
        // longer.
        if (!LockWithin(lockFd, kAnswerTime)) {
            close(lockFd);
            outcome.role = Role::Failed;
            outcome.message = "another start holds " + lockPath_.string();
            return outcome;
        }
        int fd = -1;
        Connect connect = TryConnect(fd, outcome.message);
        // Nobody listens, so this start becomes the primary. The socket is bound while the lock is
        // still held, so two starts cannot both find it missing and both bind. Connections that
        // arrive before the thread runs wait in the listen queue.
        if (connect == Connect::NoListener) {
            bool listening = Listen(outcome.message);
            close(lockFd);
            if (!listening) return outcome;
            thread_ = std::thread([this] { Serve(); });
            outcome.role = Role::Primary;
            outcome.message.clear();
            return outcome;
        }
        close(lockFd);
        if (connect == Connect::Error) return outcome;
        // Busy means the socket took no connection within kAnswerTime.
        if (connect == Connect::Busy) {
            outcome.role = Role::Failed;
            return outcome;
        }
        if (!mayHandOver) {
            close(fd);
            outcome.role = Role::Failed;
            outcome.message = "another client runs with the data root " + DataRoot().string();
            return outcome;
        }
        bool closed = false;
        bool taken = HandOver(fd, absolute, closed, outcome.message);
        close(fd);
        if (taken) {
            outcome.role = Role::HandedOver;
            outcome.message.clear();
            return outcome;
        }
        // Only a peer that closed without answering earns a second round; a refusal or a timeout
        // ends the loop with Failed.
        if (!closed) break;
    }
    outcome.role = Role::Failed;
    return outcome;
}

SingleInstance::Connect SingleInstance::TryConnect(int& fd, std::string& error) const {
    sockaddr_un address;
    FillAddress(socketPath_, address);
    // The socket is non-blocking, so a full listen queue gives EAGAIN at once instead of blocking
    // in connect.
    fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        error = std::string("socket: ") + std::strerror(errno);
        return Connect::Error;
    }
    auto deadline = Clock::now() + kAnswerTime;
    for (;;) {
        if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return Connect::Connected;
        int code = errno;
        if (code == EINTR) continue;
        // A full queue: the client runs but has not taken the earlier starts yet.
        if (code == EAGAIN && Clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
        }
        close(fd);
        fd = -1;
        // ENOENT means no socket file, and ECONNREFUSED a file left by a client that has ended;
        // either way this start may listen itself.
        if (code == ECONNREFUSED || code == ENOENT) return Connect::NoListener;
        if (code == EAGAIN) {
            error = "the running client does not answer on " + socketPath_.string();
            return Connect::Busy;
        }
        error = socketPath_.string() + ": " + std::strerror(code);
        return Connect::Error;
    }
}

bool SingleInstance::HandOver(int fd, const std::vector<std::string>& books, bool& closed, std::string& error) {
    closed = false;
    // The limits ReadRequest applies are checked before sending, so an oversized request fails
    // here with a reason instead of a bare refusal.
    if (books.size() > kMaxBooks) {
        error = "at most " + std::to_string(kMaxBooks) + " books can be handed to the running client";
        return false;
    }
    for (const std::string& book : books)
        if (book.empty() || book.size() > kMaxPathBytes) {
            error = "a book's path is longer than " + std::to_string(kMaxPathBytes) + " bytes";
            return false;
        }
    // One deadline covers both sending and the answer.
    auto deadline = Clock::now() + kAnswerTime;
    char answer = 0;
    if (!WriteFull(fd, EncodeRequest(books), deadline, &closed) ||
        !ReadFull(fd, &answer, 1, deadline, -1, &closed)) {
        error = closed ? "the running client ended without taking the books"
                       : "the running client did not answer within " +
                             std::to_string(std::chrono::duration_cast<std::chrono::seconds>(kAnswerTime).count()) +
                             " s";
        return false;
    }
    // Any byte other than kTaken counts as a refusal.
    if (answer == kTaken) return true;
    error = "the running client refused the books";
    return false;
}

bool SingleInstance::Listen(std::string& error) {
    // Only a socket of this user is left over from an earlier run; anything else at that name
    // is not ours to remove.
    struct stat st {};
    // lstat does not follow a link, so a link at that name is reported as in the way rather than
    // removed.
    if (lstat(socketPath_.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode) || st.st_uid != getuid()) {
            error = socketPath_.string() + " is in the way and is not a socket of this user";
            return false;
        }
        unlink(socketPath_.c_str());
    }
    sockaddr_un address;
    FillAddress(socketPath_, address);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    // The mode is narrowed to 0600 after bind, up to 16 starts may wait in the queue, and the
    // second lstat records the device and inode of the file just bound for Stop.
    if (fd < 0 || bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        chmod(socketPath_.c_str(), 0600) != 0 || listen(fd, 16) != 0 || lstat(socketPath_.c_str(), &st) != 0) {
        error = socketPath_.string() + ": " + std::strerror(errno);
        if (fd >= 0) close(fd);
        return false;
    }
    int wake[2];
    // The pipe lets Stop wake Serve from its poll and cut a ReadRequest under way short.
    if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        error = std::string("pipe: ") + std::strerror(errno);
        unlink(socketPath_.c_str());
        close(fd);
        return false;
    }
    listenFd_ = fd;
    wakeRead_ = wake[0];
    wakeWrite_ = wake[1];
    socketDev_ = st.st_dev;
    socketIno_ = st.st_ino;
    return true;
}

void SingleInstance::Serve() {
    for (;;) {
        pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
        // Waits with no time limit; only the wake pipe or an error other than EINTR ends the loop.
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents) return;
        if (!(fds[0].revents & POLLIN)) continue;
        // Accept errors, such as a start that left before it was taken, are skipped. Requests are
        // served one at a time, each bounded by kRequestTime.
        int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) continue;
        ServeOne(fd);
        close(fd);
    }
}

void SingleInstance::ServeOne(int fd) {
    // The folder is private already; the check keeps it so wherever the socket lies.
    ucred peer {};
    socklen_t size = sizeof peer;
    // A peer of another user gets no answer; Serve closes fd after the return.
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != getuid()) return;
    std::vector<std::string> paths;
    char answer = kRefused;
    // A malformed or late request is answered with kRefused.
    if (ReadRequest(fd, wakeRead_, paths)) {
        std::lock_guard lock(mutex_);
        received_.push_back(std::move(paths));
        // A receiver that is gone belongs to a client that is closing: the start that sent
        // the books must not believe they were taken.
        if (!receiver_ || PostMessage(receiver_, message_, 0, 0)) answer = kTaken;
        else received_.pop_back();
    }
    // The answer byte has its own deadline, and the result is ignored when the peer has gone.
    WriteFull(fd, std::string_view(&answer, 1), Clock::now() + kRequestTime);
}

// A message is posted at once when books came in before a receiver was set, so they need not wait
// for the next request. A null hwnd makes later requests queue with no message, still answered as
// taken.
void SingleInstance::SetReceiver(HWND hwnd, UINT message) {
    std::lock_guard lock(mutex_);
    receiver_ = hwnd;
    message_ = message;
    if (receiver_ && !received_.empty()) PostMessage(receiver_, message_, 0, 0);
}

// The whole queue is handed over and left empty; one message may stand for several requests, so
// the receiver takes them all together.
std::vector<std::vector<std::string>> SingleInstance::TakeReceived() {
    std::lock_guard lock(mutex_);
    return std::exchange(received_, {});
}

void SingleInstance::Stop() {
    if (thread_.joinable()) {
        // The byte makes wakeRead_ readable, which ends Serve's poll or a ReadRequest under way; a
        // write cut short by EINTR is tried again.
        char wake = 1;
        while (write(wakeWrite_, &wake, 1) < 0 && errno == EINTR) {
        }
        thread_.join();
    }
    if (listenFd_ >= 0) {
        // Under the lock, so that a start that found the socket dead and made its own is not
        // robbed of it; and only the file this process made.
        int lockFd = open(lockPath_.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
        // If the lock cannot be had within kRequestTime, the socket file is left in place and only
        // the descriptor is closed.
        bool locked = lockFd >= 0 && LockWithin(lockFd, kRequestTime);
        struct stat st {};
        if (locked && lstat(socketPath_.c_str(), &st) == 0 && st.st_dev == socketDev_ && st.st_ino == socketIno_)
            unlink(socketPath_.c_str());
        close(listenFd_);
        listenFd_ = -1;
        if (lockFd >= 0) close(lockFd);
    }
    // Each pipe end is closed once and marked -1. With the thread joined and listenFd_ at -1, a
    // second Stop, such as the destructor's after an explicit call, does nothing.
    for (int* fd : {&wakeRead_, &wakeWrite_})
        if (*fd >= 0) {
            close(*fd);
            *fd = -1;
        }
}

}  // namespace vell
