// The publishing upload task against a peer that keeps only part of each archive request, as a
// service does when a request is cut: every attempt is a new task, as the main window makes.
#include "service/CThreadPublish.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>

#include "app/MessageNumbers.h"
#include "app/Settings.h"
#include "platform/FileSystem.h"
#include "service/NetTransport.h"
#include "service/PublishPackage.h"
#include "support/MessageSink.h"
#include "support/TempDir.h"
#include "support/TestPeer.h"

namespace vell {
namespace {

std::string UploadReply(const std::string& status, std::size_t offset) {
    return "<Response><Payload><StatusCode>" + status + "</StatusCode><Offset>" + std::to_string(offset) +
           "</Offset></Payload></Response>";
}

class CThreadPublishTest : public ::testing::Test {
protected:
    void SetUp() override {
        Settings s;
        s.serviceBaseUrl = peer.Base();
        s.httpTimeoutSeconds = 5;
        SetCurrentSettings(s);
    }
    void TearDown() override { SetCurrentSettings(Settings{}); }

    test::TempDir dir;
    test::ScopedEnv dataHome{"XDG_DATA_HOME", dir.path().string()};
    test::TestPeer peer;
};

TEST_F(CThreadPublishTest, EveryResumedAttemptSendsTheWholeRequestAndContinuesTheArchiveWhereThePeerStands) {
    const std::string contentId = "5_0123456789ABCDEF0123456789ABCDEF";
    const auto folder = dir / "books" / contentId;
    std::string archive(700000, '\0');
    for (std::size_t i = 0; i < archive.size(); ++i) archive[i] = static_cast<char>((i * 2654435761u) >> 11);
    test::WriteFile(folder / (contentId + ".zip"), archive);
    const auto requestPath = PublishPackage::RequestPath(folder);
    PublishPackage::CreateUploadRequestXml(requestPath, contentId, std::to_string(archive.size()), "");
    const std::string request = *LoadFile(requestPath);
    const std::size_t budget = 200000;
    struct Peer {
        std::mutex lock;
        std::string held;
        std::vector<std::string> requests;  // step-1 bodies, in order
    };
    auto state = std::make_shared<Peer>();
    peer.On("/uploadEbooksZip.do", [state, budget, total = archive.size()](const httplib::Request& req,
                                                                           httplib::Response& res) {
        std::lock_guard lock(state->lock);
        if (req.get_param_value("style") == "1") {
            state->requests.push_back(req.body);
            res.set_content(UploadReply("0", state->held.size()), "text/xml");
            return;
        }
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
    while (status != "1" && attempts < 8) {
        ++attempts;
        const std::size_t heldBefore = held();
        test::MessageSink sink;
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
    for (std::size_t i = 0; i < state->requests.size(); ++i) EXPECT_EQ(state->requests[i], request) << "attempt " << i + 1;
    EXPECT_FALSE(Exists(NetTransport::UploadReplyPath()));
}

}  // namespace
}  // namespace vell
