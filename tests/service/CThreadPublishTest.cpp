// The publishing upload task against a peer that keeps only part of each archive request, as a
// service does when a request is cut: every attempt is a new task, as the main window makes.
#include "service/CThreadPublish.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

#include "app/MessageNumbers.h"
#include "app/Settings.h"
#include "platform/FileSystem.h"
#include "service/NetTransport.h"
#include "service/PublishPackage.h"
#include "service/UploadSlot.h"
#include "support/platform/MessageSink.h"
#include "support/platform/TempDir.h"
#include "support/platform/TestPeer.h"

namespace vell {
namespace {

// Builds the peer's reply with a status and the offset the peer holds. Step 1 (style=1, the
// request document) answers '0'; step 2 answers '1' when the archive is complete or '-1' when it
// is cut.
std::string UploadReply(const std::string& status, std::size_t offset) {
    return "<Response><Payload><StatusCode>" + status + "</StatusCode><Offset>" + std::to_string(offset) +
           "</Offset></Payload></Response>";
}

class CThreadPublishTest : public ::testing::Test {
protected:
    // Points the tasks at the test peer with a 5-second timeout; TearDown puts back the default
    // settings so later tests do not reach this peer.
    void SetUp() override {
        Settings s;
        s.serviceBaseUrl = peer.Base();
        s.httpTimeoutSeconds = 5;
        SetCurrentSettings(s);
    }
    void TearDown() override { SetCurrentSettings(Settings{}); }

    test::TempDir dir;
    // Sets XDG_DATA_HOME to the temporary folder, so the data root and files such as the reply
    // file stay inside it. It is declared after dir, which it reads, because members are built in
    // declaration order.
    test::ScopedEnv dataHome{"XDG_DATA_HOME", dir.path().string()};
    test::TestPeer peer;
};

TEST_F(CThreadPublishTest, EveryResumedAttemptSendsTheWholeRequestAndContinuesTheArchiveWhereThePeerStands) {
    const std::string contentId = "5_0123456789ABCDEF0123456789ABCDEF";
    const auto folder = dir / "books" / contentId;
    // 700,000 bytes at a budget of 200,000 per attempt: the peer holds 200,000, 400,000, 600,000
    // and then all 700,000 bytes, so the upload takes four attempts.
    std::string archive(700000, '\0');
    // Bytes vary with position, so data resumed from a wrong offset would not equal the archive at
    // the end.
    for (std::size_t i = 0; i < archive.size(); ++i) archive[i] = static_cast<char>((i * 2654435761u) >> 11);
    test::WriteFile(folder / (contentId + ".zip"), archive);
    const auto requestPath = PublishPackage::RequestPath(folder);
    PublishPackage::CreateUploadRequestXml(requestPath, contentId, std::to_string(archive.size()), "");
    const std::string request = *LoadFile(requestPath);
    const std::size_t budget = 200000;
    // Shared with the handler, which runs on the peer's threads, and read by held(); the mutex
    // guards both.
    struct Peer {
        std::mutex lock;
        std::string held;
        std::vector<std::string> requests;  // step-1 bodies, in order
    };
    auto state = std::make_shared<Peer>();
    peer.On("/uploadEbooksZip.do",
            [state, budget, total = archive.size()](const httplib::Request& req, httplib::Response& res) {
                std::lock_guard lock(state->lock);
                // Step 1 records the request body and answers with the held length as the offset
                // to resume from.
                if (req.get_param_value("style") == "1") {
                    state->requests.push_back(req.body);
                    res.set_content(UploadReply("0", state->held.size()), "text/xml");
                    return;
                }
                // Step 2 keeps at most budget bytes of whatever was sent, as a cut request would.
                state->held += req.body.substr(0, budget);
                // A cut attempt answers "-1" with what is held, so the reply stays for the next attempt.
                const bool complete = state->held.size() >= total;
                res.set_content(UploadReply(complete ? "1" : "-1", state->held.size()), "text/xml");
            });
    auto held = [&state] {
        std::lock_guard lock(state->lock);
        return state->held.size();
    };

    std::string status;
    int attempts = 0;
    // A fresh task per attempt, as the main window makes; the cap of 8 stops a loop that never
    // reaches '1'.
    while (status != "1" && attempts < 8) {
        ++attempts;
        const std::size_t heldBefore = held();
        test::MessageSink sink;
        // 77 comes back as the lParam of every progress message.
        CThreadPublish task(sink.hwnd(), 9, 77, contentId, folder);
        ASSERT_EQ(task.Start(), 0);
        ASSERT_TRUE(sink.WaitFor(WM_UPLOAD_DONE));
        status = task.status();
        // The bar starts where the peer stood and ends where it stands now.
        const int floorPercent = static_cast<int>(heldBefore * 100 / archive.size());
        const auto progress = sink.Of(WM_TRANSFER_PROGRESS);
        ASSERT_FALSE(progress.empty()) << "attempt " << attempts;
        for (const MSG& m : progress) {
            EXPECT_EQ(m.lParam, 77) << "attempt " << attempts;
            EXPECT_GE(static_cast<int>(m.wParam), floorPercent) << "attempt " << attempts;
        }
        // A cut attempt ends at what the peer holds, never above 99, e.g. 57 after attempt 2 with
        // 400,000 bytes held; a finished one ends at 100.
        const int heldPercent = static_cast<int>(held() * 100 / archive.size());
        EXPECT_EQ(static_cast<int>(progress.back().wParam), status == "1" ? 100 : std::min(heldPercent, 99))
            << "attempt " << attempts;
    }
    EXPECT_EQ(status, "1");
    EXPECT_EQ(attempts, 4);
    std::lock_guard lock(state->lock);
    EXPECT_TRUE(state->held == archive) << "the peer holds " << state->held.size() << " bytes";
    // The request document went whole every time, whatever offset the kept reply named.
    ASSERT_EQ(state->requests.size(), static_cast<std::size_t>(attempts));
    for (std::size_t i = 0; i < state->requests.size(); ++i)
        EXPECT_EQ(state->requests[i], request) << "attempt " << i + 1;
    // No reply file is left after the final attempt.
    EXPECT_FALSE(Exists(NetTransport::UploadReplyPath()));
}

TEST_F(CThreadPublishTest, TheBarHearsNothingOfTheRequestAndStartsAtWhatThePeerHolds) {
    const std::string contentId = "5_00000000000000000000000000000001";
    const auto folder = dir / "books" / contentId;
    // So small that the request document alone would count for a quarter of it.
    const std::string archive(1000, 'a');
    test::WriteFile(folder / (contentId + ".zip"), archive);
    PublishPackage::CreateUploadRequestXml(PublishPackage::RequestPath(folder), contentId, "1000", "");
    auto body = std::make_shared<std::string>();
    // The peer claims 400 of 1,000 bytes, so step 2 must send the archive from byte 400 and the
    // bar starts at 40, not at a value that counts the request document.
    peer.On("/uploadEbooksZip.do", [body](const httplib::Request& req, httplib::Response& res) {
        if (req.get_param_value("style") == "1") return res.set_content(UploadReply("0", 400), "text/xml");
        *body = req.body;
        res.set_content(UploadReply("1", 1000), "text/xml");
    });
    test::MessageSink sink;
    CThreadPublish task(sink.hwnd(), 1, 5, contentId, folder);
    ASSERT_EQ(task.Start(), 0);
    ASSERT_TRUE(sink.WaitFor(WM_UPLOAD_DONE));
    EXPECT_EQ(task.status(), "1");
    EXPECT_EQ(*body, archive.substr(400));
    const auto progress = sink.Of(WM_TRANSFER_PROGRESS);
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.front().wParam, 40u);
    for (const MSG& m : progress) EXPECT_GE(m.wParam, 40u);
    EXPECT_EQ(progress.back().wParam, 100u);
}

TEST_F(CThreadPublishTest, OnlyThePeersAnswerAboutThisArchiveGivesTheOffset) {
    const std::string contentId = "5_00000000000000000000000000000002";
    const auto folder = dir / "books" / contentId;
    const std::string archive(4000, 'b');
    test::WriteFile(folder / (contentId + ".zip"), archive);
    PublishPackage::CreateUploadRequestXml(PublishPackage::RequestPath(folder), contentId, "4000", "");
    // Each case ends with status '-1'; an expectedBody of 'none' means step 2 must not be sent at
    // all.
    struct Case {
        const char* what;
        std::string firstReply;    // the peer's answer to the request document
        bool otherAppWrites;       // meanwhile another app's reply lands in the reply file
        std::string expectedBody;  // of step 2; "none" when it must not be sent
    } cases[] = {
        {"another app's reply in the reply file, none from the peer", "", true, "none"},
        {"another app's reply in the reply file, the peer's own beside it", UploadReply("0", 1000), true,
         archive.substr(1000)},
        {"an offset beyond the archive", UploadReply("0", 9000), false, "none"},
        {"no offset", "<Response><Payload><StatusCode>0</StatusCode></Payload></Response>", false, "none"},
    };
    // The offset comes only from the peer's answer to step 1. A reply file written by another
    // program is ignored: with no answer nothing is sent, and the peer's own 1,000 gives a body
    // from byte 1000 rather than the other's 3000. An offset past the 4,000-byte archive, or none
    // at all, sends nothing.
    for (const auto& c : cases) {
        auto second = std::make_shared<std::vector<std::string>>();
        peer.On("/uploadEbooksZip.do", [c, second](const httplib::Request& req, httplib::Response& res) {
            if (req.get_param_value("style") == "1") {
                // What a second program on the data root would write between the two steps.
                if (c.otherAppWrites) test::WriteFile(NetTransport::UploadReplyPath(), UploadReply("0", 3000));
                return res.set_content(c.firstReply, "text/xml");
            }
            second->push_back(req.body);
            res.set_content(UploadReply("-1", 0), "text/xml");
        });
        test::MessageSink sink;
        CThreadPublish task(sink.hwnd(), 1, 5, contentId, folder);
        ASSERT_EQ(task.Start(), 0);
        ASSERT_TRUE(sink.WaitFor(WM_UPLOAD_DONE)) << c.what;
        EXPECT_EQ(task.status(), "-1") << c.what;
        if (c.expectedBody == "none") {
            EXPECT_TRUE(second->empty()) << c.what;
        } else {
            ASSERT_EQ(second->size(), 1u) << c.what;
            EXPECT_TRUE(second->front() == c.expectedBody) << c.what << ": " << second->front().size() << " bytes";
        }
        // Removes the reply file so one case's foreign reply cannot reach the next.
        std::filesystem::remove(NetTransport::UploadReplyPath());
    }
}

TEST_F(CThreadPublishTest, APublishWaitsOnItsOwnThreadWhileAnotherHoldsTheUploadSlot) {
    const std::string contentId = "5_00000000000000000000000000000003";
    const auto folder = dir / "books" / contentId;
    // An unpacked folder with a manifest and a book, so the task has to pack the archive itself,
    // and the checks below show packing waits for the slot.
    test::WriteFile(folder / "ebooks.xml", "manifest");
    test::WriteFile(folder / "{B}.epub", std::string(3000, 'x'));
    auto requests = std::make_shared<std::atomic<int>>(0);
    peer.On("/uploadEbooksZip.do", [requests](const httplib::Request& req, httplib::Response& res) {
        ++*requests;
        if (req.get_param_value("style") == "1") return res.set_content(UploadReply("0", 0), "text/xml");
        res.set_content(UploadReply("1", req.body.size()), "text/xml");
    });
    // Another program's upload, as far as this process can tell: a lock of its own.
    UploadSlot other;
    // This UploadSlot stands for another program's upload; taking it first makes the task wait.
    ASSERT_EQ(other.TryTake(), UploadSlot::Outcome::Taken);
    {
        test::MessageSink sink;
        CThreadPublish task(sink.hwnd(), 1, 5, contentId, folder);
        task.PrepareFirst();
        ASSERT_EQ(task.Start(), 0);
        // After 400 ms the task has sent nothing and packed nothing, yet it reports that it
        // waited; releasing the slot then lets it send both steps.
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        EXPECT_EQ(requests->load(), 0);
        EXPECT_FALSE(Exists(folder / (contentId + ".zip")));  // nothing packed meanwhile either
        EXPECT_TRUE(task.WaitedForSlot());
        other.Release();
        ASSERT_TRUE(sink.WaitFor(WM_UPLOAD_DONE));
        EXPECT_EQ(task.status(), "1");
        EXPECT_EQ(requests->load(), 2);
    }
    // A window that goes while its upload waits does not wait for the other program.
    ASSERT_EQ(other.TryTake(), UploadSlot::Outcome::Taken);
    test::MessageSink sink;
    auto task = std::make_unique<CThreadPublish>(sink.hwnd(), 1, 5, contentId, folder);
    task->PrepareFirst();
    ASSERT_EQ(task->Start(), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto before = std::chrono::steady_clock::now();
    task.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(1));
    EXPECT_EQ(requests->load(), 2);
}

}  // namespace
}  // namespace vell
