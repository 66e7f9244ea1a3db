// One client per user and data root: the first start listens, later ones hand their books over
// and are answered; stale sockets are replaced; a peer that sends nonsense, or nothing, is
// refused while the running one keeps serving.
#include "app/SingleInstance.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <thread>

#include "app/MessageNumbers.h"
#include "platform/Folders.h"
#include "support/platform/MessageSink.h"
#include "support/platform/TempDir.h"

using namespace vell;
using Role = SingleInstance::Role;
namespace fs = std::filesystem;

namespace {

// Writes the four bytes of value most significant first, so 6 becomes 00 00 00 06, the form counts
// and path lengths take in a request.
std::string BigEndian(std::uint32_t value) {
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xFF);
    return out;
}

// A client of our own on the socket: connects, sends, and reads what comes back until the
// other side ends. The answer is empty when nothing came.
class RawPeer {
public:
    // A failed connect is kept in connected_ so the test can assert on it. The ten-second receive
    // timeout bounds Answer, so a running one that never closes the connection fails the test
    // instead of hanging it.
    explicit RawPeer(const fs::path& socketPath) {
        fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
        connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        timeval wait{10, 0};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    }
    ~RawPeer() { close(fd_); }
    bool connected() const { return connected_; }
    void Send(const std::string& bytes) {
        // An empty request sends nothing, so in the "nothing at all" case only the end of sending
        // reaches the running one.
        if (bytes.empty()) return;
        ASSERT_EQ(send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size()));
    }
    // Half-closes, so the running one sees the end of the request while this side can still read
    // the answer.
    void EndSending() { shutdown(fd_, SHUT_WR); }
    // Reads until the other side ends, or until a read fails or times out, so an empty string
    // means nothing came within ten seconds.
    std::string Answer() {
        std::string all;
        char buffer[64];
        ssize_t n;
        while ((n = read(fd_, buffer, sizeof buffer)) > 0) all.append(buffer, static_cast<std::size_t>(n));
        return all;
    }

private:
    int fd_ = -1;
    bool connected_ = false;
};

class SingleInstanceTest : public ::testing::Test {
protected:
    // The runtime folder is made owner-only because a folder others may write to is not used (see
    // the last test). Both variables point into the temporary folder, so each test gets its own
    // socket and data root. ClearQuit keeps a quit left over from an earlier test from ending this
    // thread's waits.
    void SetUp() override {
        fs::create_directories(dir_ / "runtime");
        fs::permissions(dir_ / "runtime", fs::perms::owner_all);
        runtime_ = std::make_unique<test::ScopedEnv>("XDG_RUNTIME_DIR", (dir_ / "runtime").string());
        data_ = std::make_unique<test::ScopedEnv>("XDG_DATA_HOME", (dir_ / "data").string());
        MessageQueue::ForThisThread()->ClearQuit();
    }
    // Starts a later client on a thread of its own, as another process would.
    static SingleInstance::Outcome StartElsewhere(const std::vector<std::string>& books, bool mayHandOver = true) {
        // The lambda captures by reference; this holds because get() waits for the thread before
        // books goes away. A fresh SingleInstance on its own thread is what a second process would
        // be.
        return std::async(std::launch::async,
                          [&] {
                              SingleInstance later;
                              return later.Start(books, mayHandOver);
                          })
            .get();
    }

    test::TempDir dir_;
    std::unique_ptr<test::ScopedEnv> runtime_;
    std::unique_ptr<test::ScopedEnv> data_;
};

}  // namespace

TEST_F(SingleInstanceTest, ALaterStartHandsItsBooksMadeAbsoluteToTheRunningOne) {
    SingleInstance first;
    auto outcome = first.Start({"a.epub"});
    ASSERT_EQ(outcome.role, Role::Primary) << outcome.message;
    EXPECT_EQ(first.SocketPath().parent_path(), dir_ / "runtime");
    struct stat st {};
    ASSERT_EQ(lstat(first.SocketPath().c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    // Masking with 0777 keeps only the permission bits, so the socket type bits do not affect the
    // comparison.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    test::MessageSink window;
    first.SetReceiver(window.hwnd(), WM_BOOKS_HANDED_OVER);
    const std::string here = fs::current_path().string();
    // Relative paths are joined to the current folder: "./c.epub" becomes here + "/c.epub" without
    // the "./". The absolute, non-ASCII path and the one with a space pass unchanged.
    auto later = StartElsewhere({"books/b.epub", "./c.epub", "/srv/书/d.epub", "e f.epub"});
    EXPECT_EQ(later.role, Role::HandedOver) << later.message;
    ASSERT_TRUE(window.WaitFor(WM_BOOKS_HANDED_OVER, 5000));
    // Each hand-over arrives as one list of books, in the order the paths were given.
    auto received = first.TakeReceived();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0], (std::vector<std::string>{here + "/books/b.epub", here + "/c.epub", "/srv/书/d.epub",
                                                     here + "/e f.epub"}));

    // A start without books only asks to see the client; a scripted run may not join it.
    EXPECT_EQ(StartElsewhere({}).role, Role::HandedOver);
    auto scripted = StartElsewhere({"x.epub"}, false);
    EXPECT_EQ(scripted.role, Role::Failed);
    EXPECT_NE(scripted.message.find("another client runs"), std::string::npos) << scripted.message;
    ASSERT_TRUE(window.WaitFor(WM_BOOKS_HANDED_OVER, 5000));
    EXPECT_EQ(first.TakeReceived(), (std::vector<std::vector<std::string>>{{}}));
    // A second TakeReceived is empty, so taking also clears what was kept.
    EXPECT_TRUE(first.TakeReceived().empty());
}

TEST_F(SingleInstanceTest, HandOversBeforeAReceiverWaitAndAGoneReceiverRefuses) {
    SingleInstance first;
    ASSERT_EQ(first.Start({}).role, Role::Primary);
    // The client is still signing in: the books are kept and announced once it listens.
    ASSERT_EQ(StartElsewhere({"/b/one.epub"}).role, Role::HandedOver);
    {
        test::MessageSink window;
        first.SetReceiver(window.hwnd(), WM_BOOKS_HANDED_OVER);
        // The book kept from before the receiver existed is announced as soon as one is set. The
        // window is destroyed at the end of this block.
        EXPECT_TRUE(window.WaitFor(WM_BOOKS_HANDED_OVER, 1000));
    }
    // Its window is gone (the client is closing): the later start must not believe the books
    // were taken.
    auto late = StartElsewhere({"/b/two.epub"});
    EXPECT_EQ(late.role, Role::Failed);
    EXPECT_EQ(late.message, "the running client refused the books");
    // Only the book from before is kept; the refused one is not stored for later.
    EXPECT_EQ(first.TakeReceived(), (std::vector<std::vector<std::string>>{{"/b/one.epub"}}));
}

TEST_F(SingleInstanceTest, TheSocketGoesWithTheRunningOneAndAStaleOneIsReplaced) {
    fs::path socketPath;
    {
        SingleInstance first;
        ASSERT_EQ(first.Start({}).role, Role::Primary);
        socketPath = first.SocketPath();
        EXPECT_TRUE(fs::exists(socketPath));
    }
    // The socket file is removed when the running one is destroyed.
    EXPECT_FALSE(fs::exists(socketPath));

    // Left by a client that was killed: a socket file nobody listens on.
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    // Binding creates the socket file; closing it without listening leaves a file that refuses
    // connections. Start must see this and replace the file instead of treating it as a running
    // client.
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    close(fd);
    ASSERT_TRUE(fs::exists(socketPath));
    SingleInstance second;
    ASSERT_EQ(second.Start({}).role, Role::Primary);
    EXPECT_EQ(StartElsewhere({"/x.epub"}).role, Role::HandedOver);
    EXPECT_EQ(second.TakeReceived().size(), 1u);
}

TEST_F(SingleInstanceTest, AFileInTheWayIsLeftAloneAndTheClientRunsWithoutASocket) {
    std::string error;
    // Computes the same path Start will use; failure shows as an empty path with the reason in
    // error.
    fs::path socketPath = SingleInstance::SocketPathFor(DataRoot(), error);
    ASSERT_FALSE(socketPath.empty()) << error;
    test::WriteFile(socketPath, "not a socket");
    SingleInstance first;
    auto outcome = first.Start({});
    EXPECT_EQ(outcome.role, Role::Alone);
    EXPECT_NE(outcome.message.find("is not a socket"), std::string::npos) << outcome.message;
    EXPECT_FALSE(first.Listening());
    // The file in the way keeps its contents, and the client still runs, only without listening.
    EXPECT_EQ(test::ReadFile(socketPath), "not a socket");
}

TEST_F(SingleInstanceTest, TwoDataRootsAreTwoClients) {
    SingleInstance first;
    ASSERT_EQ(first.Start({}).role, Role::Primary);
    test::ScopedEnv other("XDG_DATA_HOME", (dir_ / "other-data").string());
    SingleInstance second;
    ASSERT_EQ(second.Start({}).role, Role::Primary);
    EXPECT_NE(first.SocketPath(), second.SocketPath());
    // The data root chooses the socket's name; the runtime folder stays the same for both.
    EXPECT_EQ(first.SocketPath().parent_path(), second.SocketPath().parent_path());
    // A start with the second root reaches the second client only.
    EXPECT_EQ(StartElsewhere({"/two.epub"}).role, Role::HandedOver);
    EXPECT_TRUE(first.TakeReceived().empty());
    EXPECT_EQ(second.TakeReceived(), (std::vector<std::vector<std::string>>{{"/two.epub"}}));
}

TEST_F(SingleInstanceTest, StartsAtTheSameMomentMakeOneRunningClient) {
    constexpr int kStarts = 8;
    std::vector<std::unique_ptr<SingleInstance>> instances;
    // All instances are made first and live until the end, so the one that becomes primary keeps
    // serving after its own Start returns. The lambdas capture the vector by reference, so it must
    // outlive the futures.
    for (int i = 0; i < kStarts; ++i) instances.push_back(std::make_unique<SingleInstance>());
    std::vector<std::future<SingleInstance::Outcome>> outcomes;
    for (int i = 0; i < kStarts; ++i)
        outcomes.push_back(std::async(std::launch::async, [&instances, i] {
            return instances[i]->Start({"/book" + std::to_string(i) + ".epub"});
        }));
    // primary stays -1 until one start reports Primary; a second Primary trips the expectation.
    int primary = -1, handedOver = 0;
    for (int i = 0; i < kStarts; ++i) {
        auto outcome = outcomes[i].get();
        if (outcome.role == Role::Primary) {
            EXPECT_EQ(primary, -1) << "two running clients";
            primary = i;
        } else {
            EXPECT_EQ(outcome.role, Role::HandedOver) << outcome.message;
            ++handedOver;
        }
    }
    ASSERT_NE(primary, -1);
    EXPECT_EQ(handedOver, kStarts - 1);
    // The primary receives one list from each of the other seven starts.
    EXPECT_EQ(instances[primary]->TakeReceived().size(), std::size_t(kStarts - 1));
}

// Requests that are not ones get the refusal, or no answer at all, and change nothing; the
// running one goes on serving the starts that follow.
TEST_F(SingleInstanceTest, NonsenseIsRefusedAndTheRunningOneKeepsServing) {
    SingleInstance first;
    ASSERT_EQ(first.Start({}).role, Role::Primary);
    // head is the start word every valid request begins with, as the encoding test shows.
    const std::string head = "VSBK";
    // Holds kMaxPathBytes - 1 bytes, so "/" + longest is exactly kMaxPathBytes bytes, the longest
    // path accepted. The "over the limit" case claims kMaxPathBytes + 1.
    const std::string longest(SingleInstance::kMaxPathBytes - 1, 'p');
    // Each case pairs what one peer sends before ending its side with the one-byte answer
    // expected: R refuses, A accepts. Only the last case is well formed. The NUL case sends the
    // seven bytes "/a", NUL, ".epu".
    struct Case {
        const char* what;
        std::string bytes;
        std::string answer;
    } cases[] = {
        {"nothing at all", "", "R"},
        {"text", "hello, please open /etc/passwd\n", "R"},
        {"another start word", "VSBX" + BigEndian(1) + BigEndian(6) + "/a.epub", "R"},
        {"too many books", head + BigEndian(SingleInstance::kMaxBooks + 1), "R"},
        {"an empty path", head + BigEndian(1) + BigEndian(0), "R"},
        {"a path over the limit", head + BigEndian(1) + BigEndian(SingleInstance::kMaxPathBytes + 1) + "/x", "R"},
        {"a relative path", head + BigEndian(1) + BigEndian(6) + "a.epub", "R"},
        {"a path with a NUL", head + BigEndian(1) + BigEndian(7) + std::string("/a\0.epub", 8).substr(0, 7), "R"},
        {"fewer paths than counted", head + BigEndian(2) + BigEndian(7) + "/a.epub", "R"},
        {"a length that runs past the end", head + BigEndian(1) + BigEndian(100) + "/a.epub", "R"},
        {"a path at the limit", head + BigEndian(1) + BigEndian(longest.size() + 1) + "/" + longest, "A"},
    };
    std::size_t taken = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh connection for each case, so a refusal closes only that peer's connection.
        RawPeer peer(first.SocketPath());
        ASSERT_TRUE(peer.connected());
        peer.Send(c.bytes);
        peer.EndSending();
        EXPECT_EQ(peer.Answer(), c.answer);
        // Adds 1 for each accepted case, so taken ends at 1 and the refused requests must have
        // left nothing behind.
        taken += c.answer == "A";
    }
    auto received = first.TakeReceived();
    ASSERT_EQ(received.size(), taken);
    EXPECT_EQ(received[0], std::vector<std::string>{"/" + longest});

    // A peer that connects and says nothing holds the running one only for its request time.
    RawPeer silent(first.SocketPath());
    ASSERT_TRUE(silent.connected());
    auto later = StartElsewhere({"/after.epub"});
    EXPECT_EQ(later.role, Role::HandedOver) << later.message;
    // This is read only after the later start has been served, and its R shows the silent
    // connection was refused instead of being left waiting.
    EXPECT_EQ(silent.Answer(), "R");
    EXPECT_EQ(first.TakeReceived(), (std::vector<std::vector<std::string>>{{"/after.epub"}}));

    // What the sender would have refused is not sent at all.
    std::vector<std::string> tooMany(SingleInstance::kMaxBooks + 1, "/b.epub");
    auto refused = StartElsewhere(tooMany);
    EXPECT_EQ(refused.role, Role::Failed);
    EXPECT_NE(refused.message.find("at most"), std::string::npos) << refused.message;
    EXPECT_TRUE(first.TakeReceived().empty());
}

TEST_F(SingleInstanceTest, TheRequestFormIsCountedAndLengthPrefixed) {
    // A request is "VSBK", a four-byte big-endian count of paths, then each path as a four-byte
    // big-endian byte length followed by its bytes. With no books only the eight-byte head
    // remains.
    EXPECT_EQ(SingleInstance::EncodeRequest({}), std::string("VSBK\0\0\0\0", 8));
    // Lengths count bytes: "/书" is 1 + 3 UTF-8 bytes, so 4. The literal is 4 + 4 + 4 + 2 + 4 + 1 =
    // 19 bytes, with its length given explicitly because it holds NULs.
    EXPECT_EQ(SingleInstance::EncodeRequest({"/a", "/书"}), std::string("VSBK\0\0\0\2\0\0\0\2/a\0\0\0\4/", 19) + "书");
}

TEST_F(SingleInstanceTest, APeerOfAnotherUserGetsNoAnswer) {
    if (getuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
    SingleInstance first;
    ASSERT_EQ(first.Start({}).role, Role::Primary);
    // The folder and socket are private; opened up here only so that the other user reaches
    // the check in the running one.
    fs::permissions(dir_.path(), fs::perms::owner_all | fs::perms::others_exec);
    fs::permissions(dir_ / "runtime", fs::perms::owner_all | fs::perms::others_exec);
    fs::permissions(first.SocketPath(), fs::perms::all);
    std::string request = SingleInstance::EncodeRequest({"/their.epub"});
    // The child uses only plain system calls and _exit, so nothing of the test framework runs or
    // flushes twice. Each failing step has its own exit code.
    pid_t child = fork();
    if (child == 0) {
        // The group is changed first, because after setuid the process is no longer root and
        // setgid would fail.
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, first.SocketPath().c_str(), sizeof address.sun_path - 1);
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) _exit(4);
        // A send that fails means the running one has already dropped the connection, which counts
        // as passing.
        if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) < 0) _exit(0);  // closed already
        char answer = 0;
        // The end, or a reset for the request it never read.
        _exit(read(fd, &answer, 1) <= 0 ? 0 : 5);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "3: could not change user, 4: no connection, 5: an answer came";
    // Nothing from the other user's request was received.
    EXPECT_TRUE(first.TakeReceived().empty());
}

TEST_F(SingleInstanceTest, WithoutAUsableRuntimeFolderAPrivateFolderInTmpIsUsed) {
    std::string error;
    // Makes the fixture's runtime folder writable by group and others, for the third case only.
    fs::permissions(dir_ / "runtime", fs::perms::owner_all | fs::perms::group_write | fs::perms::others_all);
    struct Case {
        const char* what;
        std::optional<std::string> runtime;
    } cases[] = {
        {"none set", std::nullopt},
        {"a relative one", "run/user"},
        {"one others may write to", (dir_ / "runtime").string()},
        {"one that does not exist", (dir_ / "nowhere").string()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::optional<test::ScopedEnv> set;
        if (c.runtime) set.emplace("XDG_RUNTIME_DIR", *c.runtime);
        else unsetenv("XDG_RUNTIME_DIR");
        // Every case must fall back to /tmp/vellstream-<uid>, created as a real folder (lstat does
        // not follow links) owned by the user, with mode 0700.
        fs::path folder = SingleInstance::RuntimeFolder(error);
        ASSERT_EQ(folder, fs::path("/tmp/vellstream-" + std::to_string(getuid()))) << error;
        struct stat st {};
        ASSERT_EQ(lstat(folder.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_uid, getuid());
        EXPECT_EQ(st.st_mode & 0777, 0700u);
    }
}
