/*
 * Runs each background service task against a local TestPeer and checks three things: the window
 * message it posts, the values it leaves for the window to read, and the requests it sent. The
 * tasks covered are sign-in, registration, the update check, deletion, download, the published-app
 * list, picture fetching and publishing. ServiceTasksFixture supplies the peer, the message sink
 * and RunTask, whose result is the MSG posted for the given number. Several tests also check what
 * tasks leave on disk: list files, temporary pictures and saved files, and their modes.
 */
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

using test::kList;
using test::ServiceTasksTest;

// Both tasks post their NetTransport as wParam, and sign-in also posts itself as lParam, so the
// window reads status and user id from the transport. The last request shows the password goes in
// the vellstreampwd parameter.
TEST_F(ServiceTasksTest, SignInAndRegistrationHandTheirTransportToTheWindow) {
    peer.Reply("/vell/login.do", "<Response><status>0</status><userid>41</userid></Response>");
    peer.Reply("/vell/register.do", "<Response><status>-1</status></Response>");
    CThreadLogin login("user", "secret", sink.hwnd());
    MSG m = RunTask(login, WM_LOGIN_DONE);
    EXPECT_EQ(m.wParam, reinterpret_cast<WPARAM>(login.transport()));
    EXPECT_EQ(m.lParam, reinterpret_cast<LPARAM>(&login));
    EXPECT_EQ(login.transport()->signInStatus, "0");
    EXPECT_EQ(login.transport()->userId, "41");

    CThreadRegister reg("a@b.cn", "secret", sink.hwnd());
    m = RunTask(reg, WM_REGISTER_DONE);
    EXPECT_EQ(m.wParam, reinterpret_cast<WPARAM>(reg.transport()));
    EXPECT_EQ(reg.transport()->signInStatus, "-1");
    EXPECT_EQ(peer.Requests().back().params.find("vellstreampwd")->second, "secret");
}

// The sign-in task takes its status and user id from the service's Response element only: a
// reply with another root that happens to hold a status (a proxy's page, another service) is
// no answer, so it can never sign anybody in.
TEST_F(ServiceTasksTest, SignInTakesItsStatusOnlyFromTheResponseRoot) {
    struct Case {
        std::string body;
        const char* status;
        const char* userId;
    };
    // Only a root named exactly Response counts, case included, though a prolog and comment may
    // come before it. Any other root gives -100 and an empty user id, even when it holds status 0.
    const Case cases[] = {
        {"<Response><status>0</status><userid>41</userid></Response>", "0", "41"},
        {"<?xml version=\"1.0\"?><!-- the service --><Response><status>-2</status></Response>", "-2", ""},
        {"<Reply><status>0</status><userid>41</userid></Reply>", "-100", ""},
        {"<Error><status>-1</status></Error>", "-100", ""},
        {"<html><status>0</status><userid>41</userid></html>", "-100", ""},
        {"<response><status>0</status><userid>41</userid></response>", "-100", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        // The handler is replaced each round, so each case is served its own body.
        peer.On("/vell/login.do", [body = c.body](const httplib::Request&, httplib::Response& res) {
            res.set_content(body, "text/xml");
        });
        CThreadLogin login("user", "secret", sink.hwnd());
        RunTask(login, WM_LOGIN_DONE);
        ASSERT_NE(login.transport(), nullptr);
        EXPECT_EQ(login.transport()->signInStatus, c.status);
        EXPECT_EQ(login.transport()->userId, c.userId);
    }
}

// A closed port yields no reply at all: sign-in reports 404 and the update check an empty result,
// yet both still post their messages.
TEST_F(ServiceTasksTest, TaskWithoutServiceStillPostsItsMessage) {
    Settings s = CurrentSettings();
    s.serviceBaseUrl = "http://127.0.0.1:" + std::to_string(test::ClosedPort()) + "/";
    SetCurrentSettings(s);
    CThreadLogin login("u", "p", sink.hwnd());
    RunTask(login, WM_LOGIN_DONE);
    EXPECT_EQ(login.transport()->signInStatus, "404");
    CThreadCheckUpdate update(sink.hwnd());
    RunTask(update, WM_UPDATE_CHECKED);
    EXPECT_EQ(update.result(), "");
}

TEST_F(ServiceTasksTest, SeveralTasksRunAtOnce) {
    // Every transport takes and gives back libcurl's process-wide set-up on its own thread.
    peer.Reply("/vell/vercontrol.do", "<Response><status>-1</status></Response>");
    peer.Reply("/del", "<Response><status>0</status></Response>");
    peer.Reply("/app.apk", std::string(100000, 'a'));
    // Six of each of three task kinds, eighteen threads in all, share one peer and one sink.
    std::vector<std::unique_ptr<TaskThread>> tasks;
    for (int i = 0; i < 6; ++i) {
        tasks.push_back(std::make_unique<CThreadCheckUpdate>(sink.hwnd()));
        tasks.push_back(std::make_unique<CThreadDeleteApp>(sink.hwnd(), i, peer.Base() + "del"));
        tasks.push_back(std::make_unique<CThreadDownload>(sink.hwnd(), i, i, peer.Base() + "app.apk",
                                                          dir / ("f" + std::to_string(i))));
    }
    for (auto& t : tasks) ASSERT_EQ(t->Start(), 0);
    tasks.clear();  // joins every thread
    sink.Drain();
    EXPECT_EQ(sink.Of(WM_UPDATE_CHECKED).size(), 6u);
    EXPECT_EQ(sink.Of(WM_DELETE_DONE).size(), 6u);
    EXPECT_EQ(sink.Of(WM_DOWNLOAD_DONE).size(), 6u);
    // Every concurrent download must have written its full 100000 bytes to its own file.
    for (int i = 0; i < 6; ++i) EXPECT_EQ(FileSize(dir / ("f" + std::to_string(i))).value_or(0), 100000u);
}

TEST_F(ServiceTasksTest, SignInTasksStartedTogetherSendDifferentCheckCodes) {
    peer.Reply("/vell/login.do", "<Response><status>-1</status></Response>");
    // Rounds of two tasks at once; a later round's threads often get the identifiers of the
    // earlier one's within the same second.
    for (int round = 0; round < 3; ++round) {
        // a and b are destroyed at the end of each round, which joins their threads, so exactly
        // six requests reach the peer.
        CThreadLogin a("u", "p", sink.hwnd()), b("u", "p", sink.hwnd());
        ASSERT_EQ(a.Start(), 0);
        ASSERT_EQ(b.Start(), 0);
    }
    std::set<std::string> codes;
    auto requests = peer.Requests();
    ASSERT_EQ(requests.size(), 6u);
    // The set keeps only distinct checkcode values, so a repeat lowers its size.
    for (const auto& r : requests) codes.insert(r.params.find("checkcode")->second);
    // Six draws from 0..32767: one coincidence is possible, two are not to be expected.
    EXPECT_GE(codes.size(), 5u);
}

// An empty list gives -1, the same cid the list task sends when nothing is known; 0 is a real id
// and is returned as such.
TEST(PublishedListTest, GetMaxIdIsTheLargestListedIdOrMinusOne) {
    EXPECT_EQ(CThreadLoadPublishedApp::GetMaxId({}), -1);
    EXPECT_EQ(CThreadLoadPublishedApp::GetMaxId({3, 12, 7}), 12);
    EXPECT_EQ(CThreadLoadPublishedApp::GetMaxId({0}), 0);
}

// known is sent as cid. With -1 or 3 the two records with ids 3 and 12 come back; with 12 or 20
// none do. The done message always comes last, carrying the task itself.
TEST_F(ServiceTasksTest, ListTaskPostsEachNewerAppThenDone) {
    peer.Reply("/vell/listapp.do", kList);
    struct Case {
        int known;
        std::size_t items;
    } cases[] = {{-1, 2}, {3, 2}, {12, 0}, {20, 0}};
    for (const auto& c : cases) {
        test::MessageSink s;
        // 77 is echoed as each item's wParam, and the user id "u 1" shows up percent-encoded as
        // u%201 in the query.
        CThreadLoadPublishedApp task(s.hwnd(), 77, "u 1", c.known);
        ASSERT_EQ(task.Start(), 0);
        ASSERT_TRUE(s.WaitFor(WM_APPLIST_DONE));
        EXPECT_EQ(peer.Requests().back().target,
                  "/vell/listapp.do?ver=1.0.0&vellstreamun=u%201&cid=" + std::to_string(c.known));
        auto items = s.Of(WM_APPLIST_ITEM);
        ASSERT_EQ(items.size(), c.items) << c.known;
        EXPECT_EQ(s.messages().back().message, static_cast<UINT>(WM_APPLIST_DONE));
        EXPECT_EQ(s.messages().back().wParam, reinterpret_cast<WPARAM>(&task));
        std::vector<std::unique_ptr<PublishedAppRecord>> records;
        for (const auto& m : items) {
            EXPECT_EQ(m.wParam, 77u);
            // Each item's lParam is a heap record for the receiver to free; unique_ptr frees them
            // once the checks are done.
            records.emplace_back(reinterpret_cast<PublishedAppRecord*>(m.lParam));
        }
        if (c.items == 2) {
            EXPECT_EQ(records[0]->title, "{b}老书{/b}");
            // Name gives the title without its {b} and {/b} markers.
            EXPECT_EQ(records[0]->Name(), "老书");
            EXPECT_EQ(records[0]->pictureName, "3.png");
            EXPECT_EQ(records[0]->pictureUrl, "http://s/3.png");
            EXPECT_EQ(records[0]->downloadUrl, "http://s/3.apk");
            EXPECT_EQ(records[0]->deleteUrl, "http://s/del?3");
            EXPECT_EQ(records[0]->id, 3);
            EXPECT_EQ(records[1]->title, "{b}New & bold{/b}");
            // The second app has no picture or delete address, and those fields stay empty rather
            // than holding another record's values.
            EXPECT_EQ(records[1]->pictureUrl, "");
            EXPECT_EQ(records[1]->deleteUrl, "");
            EXPECT_EQ(records[1]->id, 12);
        }
    }
}

// A 500 page, an empty AppList and an unfinished document each end with the done message alone.
TEST_F(ServiceTasksTest, ListTaskWithAFailedOrEmptyReplyPostsOnlyDone) {
    struct Case {
        int http;
        std::string body;
    } cases[] = {{500, "<html>error</html>"}, {200, "<Response><AppList/></Response>"}, {200, "<Response><AppList>"}};
    for (const auto& c : cases) {
        peer.On("/vell/listapp.do", [http = c.http, body = c.body](const httplib::Request&, httplib::Response& res) {
            res.status = http;
            res.set_content(body, "text/xml");
        });
        test::MessageSink s;
        CThreadLoadPublishedApp task(s.hwnd(), 1, "u", -1);
        ASSERT_EQ(task.Start(), 0);
        ASSERT_TRUE(s.WaitFor(WM_APPLIST_DONE));
        EXPECT_TRUE(s.Of(WM_APPLIST_ITEM).empty()) << c.body;
    }
}

// Before each run, a list file from an earlier refresh is planted. A run that cannot get a new
// list must delete it rather than read it, whether the user id cannot be encoded (no request is
// sent), the service errs, or the reply exceeds 16 MiB.
TEST_F(ServiceTasksTest, ListTaskNeverTakesAnEarlierListFileForANewOne) {
    const std::string huge = std::string(kList) + std::string((16 << 20) + 1, ' ');
    struct Case {
        const char* what;
        std::string userId;
        int http;
        std::string body;
        std::size_t requests;
    } cases[] = {
        {"user id without a code page 936 form", "\xF0\x9F\x98\x80", 200, kList, 0},
        {"service error", "u", 500, "<html>error</html>", 1},
        {"list above its cap", "u", 200, huge, 1},
    };
    auto listFile = CThreadLoadPublishedApp::ListFilePath();
    for (const auto& c : cases) {
        peer.On("/vell/listapp.do", [http = c.http, body = c.body](const httplib::Request&, httplib::Response& res) {
            res.status = http;
            res.set_content(body, "text/xml");
        });
        // The list of an earlier refresh, with apps newer than any listed.
        test::WriteFile(listFile, kList);
        std::size_t before = peer.Requests().size();
        test::MessageSink s;
        CThreadLoadPublishedApp task(s.hwnd(), 1, c.userId, -1);
        ASSERT_EQ(task.Start(), 0);
        ASSERT_TRUE(s.WaitFor(WM_APPLIST_DONE));
        EXPECT_EQ(peer.Requests().size() - before, c.requests) << c.what;
        // Any records posted by mistake are freed before the check reports them.
        for (const auto& m : s.Of(WM_APPLIST_ITEM)) delete reinterpret_cast<PublishedAppRecord*>(m.lParam);
        EXPECT_TRUE(s.Of(WM_APPLIST_ITEM).empty()) << c.what;
        EXPECT_FALSE(Exists(listFile)) << c.what;
        // The list's folder must be empty, so no partial or temporary file is left either.
        EXPECT_EQ(ListFolder(listFile.parent_path()), std::vector<std::string>{}) << c.what;
    }
}

// With threshold 0 every step is written to list.log as "func: <name>, line: <n>, <text>" ending
// in CRLF. Close flushes the log before it is read, and the threshold is set back to 1 afterwards.
TEST_F(ServiceTasksTest, ListTaskReportsItsStepsWithTheirFixedTexts) {
    peer.Reply("/vell/listapp.do", kList);
    DiagnosticLog::SetPath(dir / "list.log");
    DiagnosticLog::SetThreshold(0);
    // Called directly so its entry carries the text 9.
    EXPECT_EQ(CThreadLoadPublishedApp::GetMaxId({4, 9}), 9);
    test::MessageSink s;
    CThreadLoadPublishedApp task(s.hwnd(), 1, "secretuser", -1);
    ASSERT_EQ(task.Start(), 0);
    ASSERT_TRUE(s.WaitFor(WM_APPLIST_DONE));
    for (const auto& m : s.Of(WM_APPLIST_ITEM)) delete reinterpret_cast<PublishedAppRecord*>(m.lParam);
    DiagnosticLog::Close();
    DiagnosticLog::SetThreshold(1);
    std::string log = test::ReadFile(dir / "list.log");
    struct Case {
        const char* name;
        std::string text;
    } cases[] = {
        {"CThreadLoadPublishedApp::GetMaxId", "9"},
        {"CThreadLoadPublishedApp::DownloadXml", ""},
        {"CThreadLoadPublishedApp::LoadUI", "qmk1"},
        {"CThreadLoadPublishedApp::LoadUI", "qmk2"},
    };
    for (const auto& c : cases) {
        // Any line number is accepted; only the function name, the text and the CRLF ending must
        // match.
        std::regex entry(std::string("func: ") + c.name + ", line: [0-9]+, " + c.text + "\r\n");
        EXPECT_TRUE(std::regex_search(log, entry)) << c.name << " " << c.text << "\n" << log;
    }
    // The address, with the user id in it, is not written.
    EXPECT_EQ(log.find("secretuser"), std::string::npos) << log;
    // The two LoadUI steps must be logged in this order.
    EXPECT_LT(log.find("qmk1"), log.find("qmk2"));
}

// Slashes, backslashes and NUL become underscores, so a name cannot point outside its folder.
// Empty, "." and ".." give no name at all, and non-ASCII characters are kept.
TEST(PictureNameTest, NamesFromTheServiceBecomePlainFileNames) {
    struct Case {
        std::string in;
        std::optional<std::string> out;
    } cases[] = {
        {"12.png", "12.png"},
        {"../../evil.png", ".._.._evil.png"},
        {"a\\b/c.png", "a_b_c.png"},
        {"", std::nullopt},
        {".", std::nullopt},
        {"..", std::nullopt},
        {"/", "_"},
        {"图.png", "图.png"},
        {std::string("a\0b", 3), "a_b"},
    };
    for (const auto& c : cases) EXPECT_EQ(CThreadLoadOneImg::CleanPictureName(c.in), c.out) << c.in;
}

// Each row runs a picture task and checks the path it reports and the requests it made. A file
// already in tmp is reused with no request. A missing address, a missing record or an unusable
// name makes no request, and a cut-short reply leaves no path.
TEST_F(ServiceTasksTest, PictureTaskFetchesOnceIntoTmp) {
    peer.Reply("/pic", "PNGDATA");
    peer.On("/broken", [](const httplib::Request&, httplib::Response& res) {
        // The provider announces 100 bytes, writes 4 and returns false, so the reply ends early.
        res.set_content_provider(100, "image/png", [](size_t, size_t, httplib::DataSink& sink) {
            sink.write("part", 4);
            return false;  // cut the reply short
        });
    });
    auto tmp = DataFolder("tmp");
    struct Case {
        bool hasRecord;
        std::string name, path;
        std::filesystem::path expected;
        std::size_t requests;
    } cases[] = {
        {true, "a.png", "pic", tmp / "a.png", 1},
        {true, "a.png", "pic", tmp / "a.png", 0},  // reused
        {true, "../../out.png", "pic", tmp / ".._.._out.png", 1},
        {true, "b.png", "", "", 0},
        {false, "c.png", "pic", "", 0},
        {true, "..", "pic", "", 0},
        {true, "d.png", "broken", "", 1},
    };
    for (const auto& c : cases) {
        std::size_t before = peer.Requests().size();
        std::string url = c.path.empty() ? "" : peer.Base() + c.path;
        CThreadLoadOneImg task(sink.hwnd(), 5, c.hasRecord, c.name, url);
        MSG m = RunTask(task, WM_PICTURE_DONE);
        EXPECT_EQ(m.wParam, reinterpret_cast<WPARAM>(&task));
        EXPECT_EQ(task.itemKey(), 5u);
        EXPECT_EQ(task.picturePath(), c.expected) << c.name;
        EXPECT_EQ(peer.Requests().size() - before, c.requests) << c.name;
        if (!c.expected.empty()) {
            EXPECT_EQ(test::ReadFile(c.expected), "PNGDATA");
        }
    }
    // The failed fetch left no file behind, and the ../../ name stayed inside tmp instead of
    // reaching dir.
    EXPECT_FALSE(Exists(tmp / "d.png"));
    EXPECT_FALSE(Exists(dir / "out.png"));
}

// The peer answers 0 to style=1 and 1 to anything else, so the first request passes and the second
// ends the upload with status 1. The uid sent is 5, the part of the id before the underscore.
TEST_F(ServiceTasksTest, PublishTaskReportsProgressThenStatus) {
    auto folder = dir / "books" / "5_ABC";
    test::WriteFile(folder / "uploadRequest.xml", "<Request/>");
    test::WriteFile(folder / "5_ABC.zip", std::string(400000, 'z'));
    peer.On("/uploadEbooksZip.do", [](const httplib::Request& req, httplib::Response& res) {
        std::string code = req.get_param_value("style") == "1" ? "0" : "1";
        res.set_content(
            "<Response><Payload><StatusCode>" + code + "</StatusCode><Offset>0</Offset></Payload></Response>",
            "text/xml");
    });
    CThreadPublish task(sink.hwnd(), 9, 99, "5_ABC", folder);
    MSG m = RunTask(task, WM_UPLOAD_DONE);
    // 9 comes back as the done message's wParam and 99 as each progress message's lParam; the last
    // progress is 100 percent of the 400000-byte archive.
    EXPECT_EQ(m.wParam, 9u);
    EXPECT_EQ(m.lParam, reinterpret_cast<LPARAM>(&task));
    EXPECT_EQ(task.status(), "1");
    EXPECT_EQ(task.totalSize(), 400000u);
    auto progress = sink.Of(WM_TRANSFER_PROGRESS);
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back().wParam, 100u);
    EXPECT_EQ(progress.back().lParam, 99);
    EXPECT_EQ(sink.messages().back().message, static_cast<UINT>(WM_UPLOAD_DONE));
    auto reqs = peer.Requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[1].target, "/uploadEbooksZip.do?ver=0.1.0&style=2&name=5_ABC&uid=5");
}

TEST_F(ServiceTasksTest, PublishTaskWithoutItsFilesGivesMinusOne) {
    // A folder with neither request nor archive ends with status -1, and the done message is still
    // posted.
    CThreadPublish task(sink.hwnd(), 9, 99, "5_ABC", dir / "books" / "missing");
    RunTask(task, WM_UPLOAD_DONE);
    EXPECT_EQ(task.status(), "-1");
}

TEST_F(ServiceTasksTest, DownloadTaskWritesTheTarget) {
    peer.Reply("/app.apk", std::string(250000, 'a'));
    // Our own files are private; the file the user saves gets the user's usual mode.
    const unsigned userMode = UserFileMode();
    // The umask is narrowed to 077 for the run. The saved file must still get UserFileMode, which
    // would fail if its mode came from this umask alone.
    const mode_t previous = ::umask(077);
    CThreadDownload task(sink.hwnd(), 4, 44, peer.Base() + "app.apk", dir / "app.apk.tmp");
    MSG m = RunTask(task, WM_DOWNLOAD_DONE);
    ::umask(previous);
    EXPECT_EQ(m.wParam, 4u);
    EXPECT_EQ(task.result(), 0);
    EXPECT_EQ(FileSize(dir / "app.apk.tmp").value_or(0), 250000u);
    struct stat st {};
    ASSERT_EQ(::stat((dir / "app.apk.tmp").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, userMode);
    auto progress = sink.Of(WM_TRANSFER_PROGRESS);
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back().wParam, 100u);
    EXPECT_EQ(progress.back().lParam, 44);
}

// A parsed status is taken as is, a Response without status gives -1, an HTTP error gives its
// code, and no connection gives 404.
TEST_F(ServiceTasksTest, DeleteTaskStatuses) {
    struct Case {
        std::string base;
        int http;
        std::string body, status;
    } cases[] = {
        {peer.Base(), 200, "<Response><status>0</status></Response>", "0"},
        {peer.Base(), 200, "<Response><status>-2</status></Response>", "-2"},
        {peer.Base(), 200, "<Response/>", "-1"},
        {peer.Base(), 500, "", "500"},
        {"http://127.0.0.1:" + std::to_string(test::ClosedPort()) + "/", 0, "", "404"},
    };
    for (const auto& c : cases) {
        peer.On("/delete", [http = c.http, body = c.body](const httplib::Request&, httplib::Response& res) {
            res.status = http;
            res.set_content(body, "text/xml");
        });
        CThreadDeleteApp task(sink.hwnd(), 8, c.base + "delete?id=3&uid=1");
        MSG m = RunTask(task, WM_DELETE_DONE);
        EXPECT_EQ(m.wParam, 8u);
        EXPECT_EQ(task.status(), c.status) << c.body;
    }
    // The delete address is requested exactly as given, query included.
    EXPECT_EQ(peer.Requests().front().target, "/delete?id=3&uid=1");
}

TEST_F(ServiceTasksTest, UpdateCheck) {
    // A status-0 reply makes result the text of downloadURL.
    peer.Reply("/vell/vercontrol.do", "<Response><status>0</status><downloadURL>http://x/v2</downloadURL></Response>");
    CThreadCheckUpdate task(sink.hwnd());
    MSG m = RunTask(task, WM_UPDATE_CHECKED);
    EXPECT_EQ(m.wParam, reinterpret_cast<WPARAM>(&task));
    EXPECT_EQ(task.result(), "http://x/v2");
}

}  // namespace
}  // namespace vell
