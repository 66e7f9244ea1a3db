/*
 * Tests the development service as a process. It covers what survives a restart, what the log
 * leaves out, how fault switches are set and guarded, and which pages are served. It also covers
 * command-line errors, the default data folder, ending on SIGTERM, and the permissions of the data
 * folder. Most tests go through DevServiceProcess and ServiceClient; a few start the binary from
 * BinaryFolder with std::system to see its exit status or its default folder. Fault switches
 * change while the service runs, through SetFaults or through a POST to /admin/faults with the
 * token of that start.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "support/devservice/ServiceClient.h"
#include "support/platform/TempDir.h"

namespace vell::test {
namespace {

TEST(DevServiceProcessTest, ARestartKeepsAccountsPartialUploadsAndApps) {
    // The 4000-byte budget stops the first upload part way, which leaves a partial upload to carry
    // across the restart.
    DevServiceProcess service({"--upload-budget", "4000", "--build-delay-ms", "50"});
    TempDir dir;
    std::string userId, contentId, archive;
    {
        ServiceClient client(service);
        userId = client.Register("keep@example.com", "secret99").second;
        contentId = userId + "_0123456789ABCDEF0123456789abcdef";
        AppSpec spec;
        spec.contentId = contentId;
        // 10000 bytes of filler make the archive larger than the budget.
        spec.filler = std::string(10000, 'k');
        WriteAppArchive(dir / "a.zip", spec);
        archive = ReadFile(dir / "a.zip");
        // Step1 gives the offset to resume from, and Step2 sends the rest of the archive from that
        // offset.
        auto first = client.Step1(contentId, static_cast<long long>(archive.size()));
        client.Step2(contentId, userId, archive.substr(static_cast<size_t>(first.offset)));
    }
    const int oldPort = service.port();
    service.Restart();
    ServiceClient client(service);
    EXPECT_EQ(client.Login("keep@example.com", "secret99"), std::make_pair(std::string("0"), userId));
    EXPECT_EQ(client.Register("keep@example.com", "x").first, "-1");
    // The partial upload survived the restart: resuming starts at byte 4000.
    EXPECT_EQ(client.Step1(contentId, static_cast<long long>(archive.size())).offset, 4000);
    // With upload-budget set to 0, UploadAll completes the upload and the build gets listed.
    ASSERT_TRUE(service.SetFaults("upload-budget=0"));
    EXPECT_EQ(client.UploadAll(contentId, userId, archive, 1), 1);
    ASSERT_NE(client.WaitForList(userId, -1).find("<appInfo"), std::string::npos) << service.log();

    // A second restart keeps the built app listed.
    service.Restart();
    ServiceClient later(service);
    EXPECT_NE(later.WaitForList(userId, -1).find("<appInfo"), std::string::npos);
    // Ids keep growing across restarts.
    EXPECT_NE(later.Register("new@example.com", "secret99").second, userId);
    (void)oldPort;
}

TEST(DevServiceProcessTest, ABuildPendingAtShutdownIsDoneAfterTheRestart) {
    // A 2000 ms build delay leaves the build pending when Stop runs, so it is recorded in
    // pending.tsv and carried out after the restart.
    DevServiceProcess service({"--build-delay-ms", "2000"});
    TempDir dir;
    std::string userId, contentId;
    {
        ServiceClient client(service);
        userId = client.Register("later@example.com", "secret99").second;
        contentId = userId + "_0123456789ABCDEF0123456789abcdef";
        AppSpec spec;
        spec.contentId = contentId;
        WriteAppArchive(dir / "a.zip", spec);
        ASSERT_EQ(client.UploadAll(contentId, userId, ReadFile(dir / "a.zip"), 1), 1);
    }
    service.Stop();
    ASSERT_NE(ReadFile(service.dataDir() / "pending.tsv").find(contentId), std::string::npos);
    service.Restart();
    ServiceClient client(service);
    EXPECT_NE(client.WaitForList(userId, -1).find("<appInfo"), std::string::npos);
}

TEST(DevServiceProcessTest, TheLogHasOneLinePerRequestAndNoSecrets) {
    DevServiceProcess service;
    ServiceClient client(service);
    const std::string password = "Hidden-Pass-77";
    client.Register("log@example.com", password);
    client.Login("log@example.com", password, 1234);
    const std::string digest = Md5Hex(Md5Hex(password) + "1234");
    // Waits for two newlines, one for each request, before reading the log.
    ASSERT_TRUE(service.WaitForLog("\n", 2));
    std::string log = service.log();
    EXPECT_EQ(log.find(password), std::string::npos);
    EXPECT_EQ(log.find(digest), std::string::npos);
    EXPECT_EQ(log.find(Md5Hex(password)), std::string::npos);
    // The password parameter appears as *** and the name is percent-encoded, %40 for @.
    EXPECT_NE(log.find("GET /vell/register.do?ver=1.0.0&vellstreamun=log%40example.com&vellstreampwd=*** -> 200"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("&vellstreampwd=***&checkcode=1234 -> 200"), std::string::npos) << log;
    // Exactly two lines, one for each request.
    size_t lines = 0;
    for (char c : log) lines += c == '\n';
    EXPECT_EQ(lines, 2u) << log;
    // Nor does the stored account hold the password.
    EXPECT_EQ(ReadFile(service.dataDir() / "accounts.tsv").find(password), std::string::npos);
}

TEST(DevServiceProcessTest, FaultSwitches) {
    // A --fail-500 switch can name a whole path or only its last part; the second switch here
    // makes the upload's first step fail.
    DevServiceProcess service({"--fail-500", "/vell/login.do", "--fail-500", "uploadEbooksZip.do"});
    ServiceClient client(service);
    struct Case {
        std::string target;
        int status;
    };
    const Case cases[] = {
        {"/vell/login.do?ver=1.0.0&LoginType=book&vellstreamun=a&vellstreampwd=b&checkcode=1", 500},
        {"/vell/vercontrol.do?ver=1.0.0&code=vellstream", 200},
    };
    for (const auto& c : cases) EXPECT_EQ(client.Get(c.target)->status, c.status) << c.target;
    auto step = client.Step1("1_A", 10);
    EXPECT_TRUE(step.transferFailed);

    // clear-500 drops the earlier fail-500 switches, while the fail-500 sent with it takes effect,
    // so vercontrol now fails and listapp still answers 200.
    ASSERT_TRUE(service.SetFaults("clear-500=1&fail-500=/vell/vercontrol.do"));
    EXPECT_EQ(client.Get(cases[1].target)->status, 500);
    EXPECT_EQ(client.Get("/vell/listapp.do?ver=1.0.0&vellstreamun=1&cid=-1")->status, 200);

    // delay-ms holds the answer back by at least that many milliseconds; after the clear,
    // vercontrol succeeds again.
    ASSERT_TRUE(service.SetFaults("clear-500=1&delay-ms=300"));
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(client.Get(cases[1].target)->status, 200);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));

    // SetFaults returns false for a value that is not a number and for an unknown key.
    EXPECT_FALSE(service.SetFaults("upload-budget=lots"));
    EXPECT_FALSE(service.SetFaults("no-such-fault=1"));
}

TEST(DevServiceProcessTest, ServesTheClientsDefaultPages) {
    DevServiceProcess service;
    ServiceClient client(service);
    for (const char* page : {"/", "/feedback"}) {
        auto res = client.Get(page);
        ASSERT_TRUE(res) << page;
        EXPECT_EQ(res->status, 200) << page;
        EXPECT_NE(res->get_header_value("Content-Type").find("text/html"), std::string::npos) << page;
    }
    // The help PDF starts with the PDF header, holds %%EOF, and its startxref value is the byte
    // offset of the xref table.
    auto pdf = client.Get("/help/merchant-notify.pdf");
    ASSERT_TRUE(pdf);
    EXPECT_EQ(pdf->get_header_value("Content-Type"), "application/pdf");
    const std::string& b = pdf->body;
    ASSERT_EQ(b.rfind("%PDF-1.4\n", 0), 0u);
    ASSERT_NE(b.find("%%EOF"), std::string::npos);
    // startxref points at the cross-reference table.
    auto at = b.rfind("startxref\n");
    ASSERT_NE(at, std::string::npos);
    // at + 10 skips the nine letters of startxref and its newline, and stoul then reads the digits
    // up to the next newline.
    size_t xref = std::stoul(b.substr(at + 10));
    EXPECT_EQ(b.compare(xref, 4, "xref"), 0);
}

TEST(DevServiceProcessTest, UsageErrorsExitWithTwo) {
    const std::string program = (BinaryFolder() / "vellstream-devservice").string();
    TempDir dir;
    // Each set of arguments must exit with 2. The sets are an unknown option, --port or
    // --max-upload-bytes without a value, a port above 65535, a negative budget, and an upload
    // limit of zero.
    for (const char* args :
         {"--bogus", "--port", "--port 70000", "--upload-budget -5", "--max-upload-bytes 0", "--max-upload-bytes"}) {
        // The program and data paths are single-quoted for the shell, the arguments are split by
        // the shell, and standard error is discarded.
        std::string command = "'" + program + "' " + args + " --data '" + dir.path().string() + "' 2>/dev/null";
        int status = std::system(command.c_str());
        ASSERT_TRUE(WIFEXITED(status)) << args;
        EXPECT_EQ(WEXITSTATUS(status), 2) << args;
    }
}

TEST(DevServiceProcessTest, DefaultDataFolderFollowsXdgDataHome) {
    TempDir home;
    // ScopedEnv sets XDG_DATA_HOME for the child started below.
    ScopedEnv xdg("XDG_DATA_HOME", home.path().string());
    const std::string program = (BinaryFolder() / "vellstream-devservice").string();
    // Registering proves the state went to the default folder; the port is chosen freely.
    std::string command = "'" + program + "' --port 0 > '" + (home / "out.txt").string() +
                          "' 2>/dev/null & echo $! > '" + (home / "pid").string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::string out;
    // Polls up to 100 times, 50 ms apart, which is about five seconds, until the first output line
    // is complete.
    for (int i = 0; i < 100 && out.find('\n') == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        out = ReadFile(home / "out.txt");
    }
    int pid = std::stoi(ReadFile(home / "pid"));
    ASSERT_EQ(out.rfind("listening on 127.0.0.1:", 0), 0u) << out;
    int port = std::stoi(out.substr(23));
    httplib::Client http("127.0.0.1", port);
    auto res = http.Get("/vell/register.do?ver=1.0.0&vellstreamun=x%40y.z&vellstreampwd=abcdef");
    // The process is stopped before the assertions, since a failing ASSERT returns at once and
    // would leave the process running.
    kill(pid, SIGTERM);
    ASSERT_TRUE(res);
    // The account file lands in $XDG_DATA_HOME/vellstream-devservice.
    EXPECT_TRUE(std::filesystem::exists(home / "vellstream-devservice" / "accounts.tsv"));
}

TEST(DevServiceProcessTest, FaultChangesNeedAPostWithTheToken) {
    DevServiceProcess service;
    const std::string token = service.adminToken();
    // The token is 32 lowercase hex characters.
    ASSERT_EQ(token.size(), 32u);
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;
    ServiceClient client(service);
    const std::string probe = "/vell/vercontrol.do?ver=1.0.0&code=vellstream";
    const std::string change = "fail-500=/vell/vercontrol.do";
    const char* form = "application/x-www-form-urlencoded";

    struct Case {
        const char* what;
        bool post;
        std::string fields;
        int status;
    };
    // A GET is refused with 405. A missing, empty, wrong or shortened token gets 403. The right
    // token with an unknown key or a bad value gets 400.
    const Case refused[] = {
        {"GET with the token", false, "token=" + token + "&" + change, 405},
        {"POST without a token", true, change, 403},
        {"POST with an empty token", true, "token=&" + change, 403},
        {"POST with a wrong token", true, "token=" + std::string(32, '0') + "&" + change, 403},
        {"POST with part of the token", true, "token=" + token.substr(0, 31) + "&" + change, 403},
        {"POST with the token and an unknown key", true, "token=" + token + "&" + change + "&no-such=1", 400},
        {"POST with the token and a bad value", true, "token=" + token + "&" + change + "&delay-ms=soon", 400},
    };
    for (const auto& c : refused) {
        auto res =
            c.post ? client.http().Post("/admin/faults", c.fields, form) : client.Get("/admin/faults?" + c.fields);
        ASSERT_TRUE(res) << c.what;
        EXPECT_EQ(res->status, c.status) << c.what;
        // Nothing of a refused request was applied.
        EXPECT_EQ(client.Get(probe)->status, 200) << c.what;
    }
    // Only a POST with the whole token and valid fields applies the change, after which the probe
    // answers 500.
    auto res = client.http().Post("/admin/faults", "token=" + token + "&" + change, form);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(client.Get(probe)->status, 500);
    EXPECT_EQ(service.log().find(token), std::string::npos) << "the token is never logged";

    // A new start has a new token; the old one no longer works.
    service.Restart();
    // Each start makes a new token, and the old token gets 403 from then on.
    EXPECT_NE(service.adminToken(), token);
    ServiceClient again(service);
    auto stale = again.http().Post("/admin/faults", "token=" + token + "&delay-ms=1", form);
    ASSERT_TRUE(stale);
    EXPECT_EQ(stale->status, 403);
    // SetFaults still works after the restart, which shows it uses the new token.
    EXPECT_TRUE(service.SetFaults("delay-ms=0"));
}

TEST(DevServiceProcessTest, ASigtermRightAfterTheListeningLineEndsTheService) {
    // The signal used to be lost when it came before the server ran; the helper then had to
    // kill the service. Each start here is stopped the moment its first lines are read.
    for (int i = 0; i < 20; ++i) {
        // Stops the service right after it starts; the service must then exit on its own with
        // status 0, not end by a signal.
        DevServiceProcess service;
        service.Stop();
        int status = service.lastExitStatus();
        ASSERT_TRUE(WIFEXITED(status)) << "start " << i << " ended by signal "
                                       << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        EXPECT_EQ(WEXITSTATUS(status), 0) << "start " << i;
    }
}

// Paths below root (and root itself) that group or others may use; links are not followed.
std::vector<std::string> OpenToOthers(const std::filesystem::path& root) {
    namespace fs = std::filesystem;
    std::vector<std::string> open;
    auto check = [&](const fs::path& p) {
        auto status = fs::symlink_status(p);
        if (fs::is_symlink(status)) return;
        // Any group or others bit, whether read, write or execute, counts.
        if ((status.permissions() & (fs::perms::group_all | fs::perms::others_all)) != fs::perms::none)
            open.push_back(p.string());
    };
    check(root);
    for (const auto& entry : fs::recursive_directory_iterator(root)) check(entry.path());
    return open;
}

TEST(DevServiceProcessTest, TheDataFolderIsForItsOwnerOnly) {
    namespace fs = std::filesystem;
    // The helper's own umask is open, as a user's usually is.
    mode_t oldMask = umask(022);
    TempDir dir;
    const auto data = dir / "data";
    // A folder left open by an earlier run, with a link to a file that is not the service's.
    WriteFile(data / "accounts.tsv", "");
    WriteFile(data / "apps" / "1" / "app.apk", "apk");
    WriteFile(dir / "outside.txt", "not ours");
    fs::create_symlink(dir / "outside.txt", data / "link");
    // The folders are made 0777 and the files 0644 beforehand, so the service has to tighten what
    // already exists as well as what it creates.
    for (const auto& p : {data, data / "apps", data / "apps" / "1"}) fs::permissions(p, fs::perms::all);
    for (const auto& p : {data / "accounts.tsv", data / "apps" / "1" / "app.apk", dir / "outside.txt"})
        fs::permissions(
            p, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);

    // The budget of 100 bytes cuts the 1000-byte upload short, which leaves a .part file.
    DevServiceProcess service({"--upload-budget", "100"}, data);
    umask(oldMask);
    ServiceClient client(service);
    // Every kind of file the service writes: accounts, counters, a partial upload, merchant data.
    std::string uid = client.Register("modes@example.com", "secret99").second;
    ASSERT_EQ(client.Step1(uid + "_A", 1000).status, "0");
    client.Step2(uid + "_A", uid, std::string(1000, 'm'));
    std::string document =
        "<Request><method>update</method><uid>" + uid + "</uid><isActing>0</isActing><PARTNER>p</PARTNER></Request>";
    auto res =
        client.http().Post("/apc.do", SealWithText("vell2013merchant", document), "application/x-www-form-urlencoded");
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200);
    // Waits for the update's log line so that the merchant file exists before the modes are
    // checked.
    ASSERT_TRUE(service.WaitForLog("update for user", 1));
    ASSERT_TRUE(fs::exists(data / "uploads" / (uid + "_A.zip.part")));
    ASSERT_TRUE(fs::exists(data / "merchant" / (uid + ".bin")));

    EXPECT_EQ(OpenToOthers(data), std::vector<std::string>{});
    // The data folder itself must be exactly 0700.
    EXPECT_EQ(fs::status(data).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_NE(fs::status(dir / "outside.txt").permissions() & fs::perms::others_read, fs::perms::none)
        << "a file reached through a link is left as it was";
}

}  // namespace
}  // namespace vell::test
