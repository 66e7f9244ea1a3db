// The merchant exchange of the service tasks, and what every task keeps of the settings it was made
// with.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <tinyxml.h>

#include <sys/stat.h>

#include <memory>
#include <mutex>
#include <regex>
#include <set>
#include <thread>

#include "app/DiagnosticLog.h"
#include "app/MessageNumbers.h"
#include "app/Settings.h"
#include "platform/FileSystem.h"
#include "platform/Folders.h"
#include "service/CThreadCheckAccount.h"
#include "service/CThreadCheckUpdate.h"
#include "service/CThreadDeleteApp.h"
#include "service/CThreadDownload.h"
#include "service/CThreadLoadOneImg.h"
#include "service/CThreadLoadPublishedApp.h"
#include "service/CThreadLogin.h"
#include "service/CThreadPublish.h"
#include "service/CThreadRegister.h"
#include "service/PublishedAppRecord.h"
#include "support/platform/MessageSink.h"
#include "support/platform/TempDir.h"
#include "support/platform/TestPeer.h"

#include "support/service/ServiceTasksFixture.h"

namespace vell {
namespace {

using test::Aes;
using test::ChildNames;
using test::KeyFor;
using test::kList;
using test::ServiceTasksTest;

// Runs a get and an update through the merchant task against a peer whose encrypted reply is over
// 2,048 bytes long. For each, it checks the done message, the decoded values, and the shape of the
// decrypted request.
TEST_F(ServiceTasksTest, MerchantRoundTrip) {
    const std::string key = KeyFor("AbCd1234EfGh5678");
    std::string longKey(3000, 'K');  // the reply grows past 2,048 bytes
    // The values come back in the order of the root's children (status, msg, hasValues, isActing,
    // p, s, k, pub), as the expectation on values() shows, with the 3,000-byte k kept whole.
    const std::string replyXml =
        "<Response><status>1</status><msg>ok</msg><hasValues>0</hasValues><isActing>0</isActing>"
        "<p>2088</p><s>shop@example.com</s><k>" +
        longKey + "</k><pub>PUB</pub></Response>";
    // The peer answers with a fixed 16-byte vector followed by the reply encrypted under the same
    // key and vector. The request body is split the same way below.
    peer.On("/apc.do", [key, replyXml](const httplib::Request&, httplib::Response& res) {
        std::string iv(16, '\x5a');
        res.set_content(iv + Aes(true, key, iv, replyXml), "application/octet-stream");
    });

    // Each case lists the request's child element names in order. An update adds the four account
    // values after the four fields common to both methods.
    struct Case {
        std::string method;
        int agent;
        std::vector<std::string> children;
    } cases[] = {
        {"get", -1, {"method", "resultType", "uid", "isActing"}},
        {"update",
         0,
         {"method", "resultType", "uid", "isActing", "PARTNER", "SELLER", "RSA_PRIVATE", "RSA_ALIPAY_PUBLIC"}},
    };
    for (const auto& c : cases) {
        // Both cases pass the same four account values. The expected children show that a get
        // leaves them out of its request and an update sends them.
        CThreadCheckAccount task(c.method, sink.hwnd(), "31", c.agent, {"2088", "shop@example.com", "PRIV", "PUB"});
        // The done message's wParam points at the task's values and its lParam at the task itself,
        // so the receiver reaches both through the message alone.
        MSG m = RunTask(task, WM_ACCOUNT_DONE);
        EXPECT_EQ(m.wParam, reinterpret_cast<WPARAM>(&task.values()));
        EXPECT_EQ(m.lParam, reinterpret_cast<LPARAM>(&task));
        EXPECT_EQ(task.values(),
                  (std::vector<std::string>{"1", "ok", "0", "0", "2088", "shop@example.com", longKey, "PUB"}));
        // Requests pile up across both cases, so back() is the one sent by the current case's
        // task.
        auto reqs = peer.Requests();
        ASSERT_FALSE(reqs.empty());
        const std::string& body = reqs.back().body;
        ASSERT_GE(body.size(), 16u) << c.method;
        // The first 16 bytes of the body are the vector, and the rest decrypts under the shared
        // key.
        const std::string plainRequest = Aes(false, key, body.substr(0, 16), body.substr(16));
        // Vector, then the document padded with 1 to 16 bytes.
        EXPECT_EQ(body.size(), 16 + (plainRequest.size() / 16 + 1) * 16) << c.method;
        EXPECT_EQ(ChildNames(plainRequest), c.children);
        TiXmlDocument doc;
        doc.Parse(plainRequest.c_str());
        auto* root = doc.RootElement();
        ASSERT_NE(root, nullptr);
        EXPECT_STREQ(root->Value(), "Request");
        EXPECT_STREQ(root->Attribute("version"), "0.1.1");
        EXPECT_STREQ(root->FirstChildElement("uid")->GetText(), "31");
        // isActing carries the agent number as text: -1 for the get and 0 for the update.
        EXPECT_EQ(root->FirstChildElement("isActing")->GetText(), std::to_string(c.agent));
        // rfind from position 0 only matches at the start, so the XML declaration must open the
        // document.
        EXPECT_EQ(plainRequest.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\" ?>", 0), 0u);
        if (c.method == "update") {
            EXPECT_STREQ(root->FirstChildElement("RSA_PRIVATE")->GetText(), "PRIV");
        }
        // The request path is absent after every run, whichever method was sent.
        EXPECT_FALSE(Exists(CThreadCheckAccount::RequestPath()));
    }
}

// Checks that the update's private key text reaches the peer only inside the encrypted body. It
// must never appear in any file under the data root while the request is in flight.
TEST_F(ServiceTasksTest, MerchantRequestIsSentFromMemory) {
    const std::string key = KeyFor("AbCd1234EfGh5678");
    // Whatever lies under the data root while the request is in flight, gathered on the
    // peer's thread and handed over under a lock.
    struct Seen {
        std::mutex lock;
        std::vector<std::string> files;
    };
    // Held by shared pointer so that the handler, which runs on the peer's thread, and the test
    // reach the same lock and list.
    auto seen = std::make_shared<Seen>();
    peer.On("/apc.do", [key, seen, root = dir.path()](const httplib::Request&, httplib::Response& res) {
        std::vector<std::string> files;
        // Reads every regular file under the data root at the moment the request arrives.
        for (const auto& e : std::filesystem::recursive_directory_iterator(root))
            if (e.is_regular_file()) files.push_back(test::ReadFile(e.path()));
        {
            std::lock_guard lock(seen->lock);
            seen->files.insert(seen->files.end(), files.begin(), files.end());
        }
        std::string iv(16, '\x11');
        res.set_content(iv + Aes(true, key, iv, "<Response><status>1</status></Response>"), "application/octet-stream");
    });
    CThreadCheckAccount task("update", sink.hwnd(), "31", 0, {"2088", "s@x.cn", "PRIVATE-KEY-TEXT", "PUB"});
    RunTask(task, WM_ACCOUNT_DONE);
    // The reply holds only a status, so exactly one value is kept.
    EXPECT_EQ(task.values(), std::vector<std::string>{"1"});
    auto reqs = peer.Requests();
    ASSERT_FALSE(reqs.empty());
    const std::string body = reqs.back().body;
    std::vector<std::string> filesDuringRequest;
    {
        std::lock_guard lock(seen->lock);
        // Copied under the lock because the handler writes the list from another thread.
        filesDuringRequest = seen->files;
    }
    ASSERT_GT(body.size(), 16u);
    EXPECT_NE(Aes(false, key, body.substr(0, 16), body.substr(16)).find("PRIVATE-KEY-TEXT"), std::string::npos);
    for (const auto& content : filesDuringRequest) {
        // substr(16, 32) takes up to 32 bytes of ciphertext after the vector. No file may hold
        // that stretch, nor the key text in the clear.
        EXPECT_EQ(content.find(body.substr(16, 32)), std::string::npos);
        EXPECT_EQ(content.find("PRIVATE-KEY-TEXT"), std::string::npos);
    }
    EXPECT_FALSE(Exists(CThreadCheckAccount::RequestPath()));
}

// Gives the merchant task broken replies and counts the values each one leaves: empty, too short,
// misaligned, encrypted under another key, lacking a status, or past the size cap.
TEST_F(ServiceTasksTest, MerchantRepliesThatDoNotDecryptGiveNoValues) {
    const std::string key = KeyFor("AbCd1234EfGh5678");
    std::string iv(16, '\1');
    // A reply yields values only when it decrypts under the task's key and has a status element.
    // The case with a spaced status and an empty a element still gives two values.
    struct Case {
        std::string reply;
        std::size_t values;
    } cases[] = {
        {"", 0},
        {"short", 0},
        {iv + "not a multiple of 16", 0},
        {iv + Aes(true, KeyFor("another pass phr"), iv, "<Response><status>1</status></Response>"), 0},
        {iv + Aes(true, key, iv, "<Response><nostatus/></Response>"), 0},
        {iv + Aes(true, key, iv, "<Response><status> 1</status><a/></Response>"), 2},
        // Above the cap: cut, so not even its sound beginning is taken.
        {iv + Aes(true, key, iv, "<Response><status>1</status><a/></Response>" + std::string(5 << 20, ' ')), 0},
    };
    for (const auto& c : cases) {
        peer.On("/apc.do", [reply = c.reply](const httplib::Request&, httplib::Response& res) {
            res.set_content(reply, "text/plain");
        });
        // A get with agent -1 and no account values, so the request carries only the four common
        // fields.
        CThreadCheckAccount task("get", sink.hwnd(), "31", -1);
        RunTask(task, WM_ACCOUNT_DONE);
        EXPECT_EQ(task.values().size(), c.values);
    }
}

// What a task takes from the settings it copies when it is made, on the thread that makes it: a
// change to the settings before the task runs reaches only the tasks made after the change.
TEST_F(ServiceTasksTest, TasksKeepTheAddressesAndKeyOfWhenTheyWereMade) {
    const std::string key = KeyFor("AbCd1234EfGh5678");
    test::TestPeer later;  // where the changed settings point
    // Both peers answer every route identically, so only their request logs tell which address a
    // task used.
    for (test::TestPeer* p : {&peer, &later}) {
        p->Reply("/vell/login.do", "<Response><status>0</status><userid>41</userid></Response>");
        p->Reply("/vell/register.do", "<Response><status>0</status><userid>42</userid></Response>");
        p->Reply("/vell/vercontrol.do", "<Response><status>-1</status></Response>");
        p->Reply("/vell/listapp.do", kList);
        p->Reply("/uploadEbooksZip.do",
                 "<Response><Payload><StatusCode>1</StatusCode><Offset>0</Offset></Payload></Response>");
        // This reply is encrypted under the original key, so only a task reading with that key
        // gets the two values checked below.
        p->On("/apc.do", [key](const httplib::Request&, httplib::Response& res) {
            std::string iv(16, '\x33');
            res.set_content(iv + Aes(true, key, iv, "<Response><status>1</status><msg>ok</msg></Response>"),
                            "application/octet-stream");
        });
    }
    // The publish task's folder holds a request document and an archive named after the content id
    // 5_ABC.
    auto folder = dir / "books" / "5_ABC";
    test::WriteFile(folder / "uploadRequest.xml", "<Request/>");
    test::WriteFile(folder / "5_ABC.zip", "PK-archive");

    CThreadLogin login("user", "secret", sink.hwnd());
    CThreadRegister reg("a@b.cn", "secret", sink.hwnd());
    CThreadCheckUpdate update(sink.hwnd());
    CThreadLoadPublishedApp list(sink.hwnd(), 1, "u", -1);
    CThreadPublish publish(sink.hwnd(), 9, 99, "5_ABC", folder);
    CThreadCheckAccount merchant("get", sink.hwnd(), "31", -1);

    // The settings change after all six tasks are made and before any of them runs. madeAfter is
    // the only task made under the new address and pass phrase.
    Settings changed = CurrentSettings();
    changed.serviceBaseUrl = later.Base();
    changed.merchantPassphrase = "another pass phrase";
    SetCurrentSettings(changed);
    CThreadCheckUpdate madeAfter(sink.hwnd());

    struct Run {
        TaskThread* task;
        UINT done;
    } runs[] = {{&login, WM_LOGIN_DONE},        {&reg, WM_REGISTER_DONE},   {&update, WM_UPDATE_CHECKED},
                {&list, WM_APPLIST_DONE},       {&publish, WM_UPLOAD_DONE}, {&merchant, WM_ACCOUNT_DONE},
                {&madeAfter, WM_UPDATE_CHECKED}};
    // Runs the tasks one at a time, in the listed order, waiting for each one's done message.
    for (const Run& r : runs) RunTask(*r.task, r.done);
    // The test deletes the record carried in lParam of every list item message the list task
    // posted.
    for (const auto& m : sink.Of(WM_APPLIST_ITEM)) delete reinterpret_cast<PublishedAppRecord*>(m.lParam);

    EXPECT_EQ(login.transport()->userId, "41");
    EXPECT_EQ(reg.transport()->userId, "42");
    EXPECT_EQ(update.result(), "-1");
    EXPECT_EQ(publish.status(), "1");
    // Sent and read under the key of the pass phrase the task was made with.
    EXPECT_EQ(merchant.values(), (std::vector<std::string>{"1", "ok"}));
    std::vector<std::string> paths;
    // The original peer received the requests of all six earlier tasks in run order. Publish shows
    // up as two requests to the upload route.
    for (const auto& r : peer.Requests()) paths.push_back(r.path);
    EXPECT_EQ(paths,
              (std::vector<std::string>{"/vell/login.do", "/vell/register.do", "/vell/vercontrol.do",
                                        "/vell/listapp.do", "/uploadEbooksZip.do", "/uploadEbooksZip.do", "/apc.do"}));
    const std::string body = peer.Requests().back().body;
    ASSERT_GT(body.size(), 16u);
    // Decrypting the last body with the original key finds the get method, so the request was sent
    // under the key the task was made with.
    EXPECT_NE(Aes(false, key, body.substr(0, 16), body.substr(16)).find("<method>get</method>"), std::string::npos);
    // Only the task made after the change went to the new address.
    ASSERT_EQ(later.Requests().size(), 1u);
    EXPECT_EQ(later.Requests()[0].path, "/vell/vercontrol.do");
}

// Makes four tasks under a one-second limit with verbose output, then switches to thirty seconds
// without verbose output before running them. It checks that each task kept the first options.
TEST_F(ServiceTasksTest, TasksKeepTheTransferOptionsOfWhenTheyWereMade) {
    // Answers after two and a half seconds: within a limit of 30, too late for one of 1.
    peer.On("/slow", [](const httplib::Request&, httplib::Response& res) {
        // 2.5 s lies between the two limits: past 1 s and well under 30 s.
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        res.set_content("<Response><status>0</status></Response>", "text/xml");
    });
    peer.Reply("/vell/vercontrol.do", "<Response><status>-1</status></Response>");
    peer.Reply("/app.apk", std::string(1000, 'a'));
    // Points the diagnostic log at a file in the temporary folder and lowers the threshold to 0.
    // Both are undone after the runs, before the log is read.
    DiagnosticLog::SetPath(dir / "options.log");
    DiagnosticLog::SetThreshold(0);

    Settings made = CurrentSettings();
    made.httpTimeoutSeconds = 1;
    made.httpVerbose = true;
    SetCurrentSettings(made);
    CThreadDeleteApp deletion(sink.hwnd(), 1, peer.Base() + "slow");
    CThreadLoadOneImg picture(sink.hwnd(), 2, true, "slow.png", peer.Base() + "slow");
    CThreadCheckUpdate update(sink.hwnd());
    CThreadDownload download(sink.hwnd(), 3, 3, peer.Base() + "app.apk", dir / "app.apk.tmp");

    Settings changed = made;
    changed.httpTimeoutSeconds = 30;
    changed.httpVerbose = false;
    SetCurrentSettings(changed);
    RunTask(deletion, WM_DELETE_DONE);
    RunTask(picture, WM_PICTURE_DONE);
    RunTask(update, WM_UPDATE_CHECKED);
    RunTask(download, WM_DOWNLOAD_DONE);
    // Closing the log before reading it back; the threshold goes back to 1 for later tests.
    DiagnosticLog::Close();
    DiagnosticLog::SetThreshold(1);

    // Both gave up at the limit of one second.
    EXPECT_EQ(deletion.status(), "404");
    EXPECT_FALSE(deletion.failure().empty());
    EXPECT_EQ(picture.picturePath(), std::filesystem::path());
    // Exactly two requests reached the slow route, one from the deletion and one from the picture
    // task.
    EXPECT_EQ(peer.CountFor("/slow"), 2u);
    // Verbose output of the requests of every task, as the settings asked when it was made.
    EXPECT_EQ(update.result(), "-1");
    EXPECT_EQ(download.result(), 0);
    const std::string log = test::ReadFile(dir / "options.log");
    // Every task's request line is in the log, although verbose output was already off when the
    // tasks ran.
    for (const char* request : {"GET /slow", "GET /vell/vercontrol.do", "GET /app.apk"})
        EXPECT_NE(log.find(request), std::string::npos) << request << "\n" << log;
}

}  // namespace
}  // namespace vell
