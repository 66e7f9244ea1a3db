// What vellstream-cli prints: texts from books and the service with their control characters
// escaped, standard output that stays one JSON document whatever fails, and progress that
// never leaves half a line on a pipe.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/platform/CliRunner.h"
#include "support/platform/TempDir.h"
#include "support/platform/TestPeer.h"
#include "support/platform/ZipWriter.h"

namespace vell {
namespace {

namespace fs = std::filesystem;

// C1 "control sequence introducer" (ESC [ in one character), C1 "next line" and the right-to-left
// override: valid XML, and acted on by terminals or by the reader's eye.
const std::string kCsi = "\xC2\x9B";
const std::string kNextLine = "\xC2\x85";
const std::string kRightToLeft = "\xE2\x80\xAE";

// The first raw control character in the text (a line break is allowed where `lineBreaks`),
// as a description; empty when there is none.
std::string RawControl(const std::string& text, bool lineBreaks) {
    // Scans byte by byte and reports the first of three problems: a C0 control or DEL, a two-byte
    // UTF-8 C1 control, or the override sequence. For example, "a\x1b" gives "byte 27 at 1".
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        // Only '\n' may be exempted. A tab always counts as raw, so the output must show it as \t.
        if (c == '\n' && lineBreaks) continue;
        if (c < 0x20 || c == 0x7F) return "byte " + std::to_string(c) + " at " + std::to_string(i);
        // Code points U+0080 to U+009F are encoded in UTF-8 as 0xC2 followed by 0x80–0x9F. The
        // bound check keeps a trailing 0xC2 from reading past the end.
        if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
            static_cast<unsigned char>(text[i + 1]) <= 0x9F)
            return "a C1 control at " + std::to_string(i);
        // Near the end of the text compare sees a shorter piece and reports a mismatch, so no
        // bound check is needed here.
        if (text.compare(i, kRightToLeft.size(), kRightToLeft) == 0)
            return "a direction override at " + std::to_string(i);
    }
    // An empty result means the text is clean.
    return {};
}

// Each test gets its own folder, a local peer service and a CLI runner. The settings point the
// runner at the peer, and the data, config and temporary folders point inside the test folder.
class CliOutputTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(dir / "tmp");
        test::WriteFile(dir / "settings.ini",
                        "service_base_url = " + peer.Base() +
                            "\nhttp_timeout_seconds = 5\nmerchant_passphrase = AbAt4546GkPw3925\n");
        cli.UseConfig(dir / "settings.ini");
        cli.SetEnv("XDG_DATA_HOME", (dir / "data").string());
        cli.SetEnv("XDG_CONFIG_HOME", (dir / "config").string());
        cli.SetEnv("TMPDIR", (dir / "tmp").string());
    }

    // Members are initialised in declaration order, so dir exists before cli reads dir.path().
    test::TempDir dir;
    test::TestPeer peer;
    test::CliRunner cli{dir.path()};
};

TEST_F(CliOutputTest, ControlCharactersFromBooksAreEscapedInTextAndJson) {
    test::EpubSpec spec;
    spec.title = "Red" + kCsi + "31mX";
    spec.author = "a" + kRightToLeft + "b";
    // These are character references, so the parsed description holds a real line break and tab;
    // the output must show them as \n and \t.
    spec.description = "one&#10;two&#9;three";
    spec.chapters = {"Ch" + kNextLine + "1", "Plain 第二章"};
    // A file name may hold an escape sequence too.
    fs::path book = dir / "e\x1b[2Jvil.epub";
    test::WriteEpub(book, spec);

    // The same book is inspected as text and as JSON; apart from line breaks, neither output may
    // contain a raw control.
    auto text = cli.Run({"inspect", book.string()});
    ASSERT_EQ(text.status, 0) << text.err;
    auto json = cli.Run({"inspect", "--json", book.string()});
    ASSERT_EQ(json.status, 0) << json.err;
    EXPECT_EQ(RawControl(text.out, true), "") << text.out;
    EXPECT_EQ(RawControl(json.out, true), "") << json.out;

    struct Case {
        const char* what;
        std::string inText, inJson;
    } cases[] = {
        {"C1 control in the title", "title:       Red\\u009b31mX", "\"title\": \"Red\\u009b31mX\""},
        {"direction override in the author", "author:      a\\u202eb", "\"author\": \"a\\u202eb\""},
        {"line break and tab in the description", "description: one\\ntwo\\tthree",
         "\"description\": \"one\\ntwo\\tthree\""},
        {"chapters", "1. Ch\\u00851  (OEBPS/ch1.xhtml)\n    2. Plain 第二章  (OEBPS/ch2.xhtml)\n",
         "\"chapters\": [\"Ch\\u00851\", \"Plain 第二章\"]"},
        {"escape in the file name", "e\\x1b[2Jvil.epub\n", "e\\u001b[2Jvil.epub\""},
    };
    for (const auto& c : cases) {
        EXPECT_NE(text.out.find(c.inText), std::string::npos) << c.what << "\n" << text.out;
        EXPECT_NE(json.out.find(c.inJson), std::string::npos) << c.what << "\n" << json.out;
    }
    // JsonProblem returns "no python3" when it cannot check; only then is the validity check
    // dropped.
    std::string problem = test::JsonProblem(json.out, dir.path());
    if (problem != "no python3") {
        EXPECT_EQ(problem, "");
    }

    // A damaged book's message box and error line name the file escaped as well.
    fs::path damaged = dir / "bad\x1b]0;title\x07.epub";
    test::WriteFile(damaged, "not a zip");
    auto bad = cli.Run({"inspect", damaged.string()});
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(RawControl(bad.err, true), "") << bad.err;
    EXPECT_NE(bad.err.find("bad\\x1b]0;title\\x07.epub"), std::string::npos) << bad.err;
}

TEST_F(CliOutputTest, ControlCharactersFromTheServiceAreEscaped) {
    // The app name from the service hides a CSI and a direction override. The login status hides
    // another CSI.
    peer.Reply("/vell/listapp.do", "<Response><AppList><appInfo id=\"7\"><a>App" + kCsi + "2J" + kRightToLeft +
                                       "</a><b>7.png</b><c>" + peer.Base() + "7.png</c><d>" + peer.Base() +
                                       "7.apk</d><e>" + peer.Base() + "del?id=7</e></appInfo></AppList></Response>");
    peer.Reply("/vell/login.do", "<Response><status>9" + kCsi + "1m</status></Response>");
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string expected;  // in standard output, or in standard error when the command fails
    } cases[] = {
        {{"list", "--user-id", "15"}, 0, "7  App\\u009b2J\\u202e\n"},
        {{"list", "--user-id", "15", "--json"}, 0, "\"name\": \"App\\u009b2J\\u202e\""},
        {{"login", "--user", "u"}, 1, "status 9\\u009b1m: "},
        {{"login", "--user", "u", "--json"}, 1, "{\"status\": \"9\\u009b1m\", \"userId\": \"\"}\n"},
    };
    for (const auto& c : cases) {
        // "pw\n" is supplied on standard input for the commands that read a password.
        auto r = cli.Run(c.args, "pw\n");
        EXPECT_EQ(r.status, c.status) << c.args[0] << "\n" << r.err;
        EXPECT_EQ(RawControl(r.out, true), "") << r.out;
        EXPECT_EQ(RawControl(r.err, true), "") << r.err;
        // Successful runs and every --json run are checked on standard output, so a failing login
        // with --json must still print its object there. A failing plain run is checked on
        // standard error.
        const std::string& where = c.status == 0 || c.args.back() == "--json" ? r.out : r.err;
        EXPECT_NE(where.find(c.expected), std::string::npos) << c.args[0] << "\n" << where;
    }
}

TEST_F(CliOutputTest, JsonOutputIsOneDocumentWhenCommandsFail) {
    test::WriteFile(dir / "broken.epub", "not a zip archive");
    test::EpubSpec spec;
    test::WriteEpub(dir / "good.epub", spec);
    // Each endpoint is set to fail in its own way: a 500 status, a negative status, a reply that
    // is not XML, or an unencrypted reply.
    peer.On("/vell/listapp.do", [](const httplib::Request&, httplib::Response& res) { res.status = 500; });
    peer.Reply("/vell/login.do", "<Response><status>-1</status></Response>");
    peer.Reply("/vell/register.do", "<Response><status>-1</status></Response>");
    peer.Reply("/vell/vercontrol.do", "nothing");
    peer.Reply("/del", "<Response><status>-2</status></Response>");
    peer.Reply("/apc.do", "not encrypted");
    const std::string broken = (dir / "broken.epub").string();
    const std::vector<std::string> lockArgs = {"lock", "--user-id",       "u1", "--name", "app", "--price",
                                               "1",    "--presentations", "1",  "--json"};
    // Copies the shared lock arguments before appending, so lockArgs stays the same for every
    // case.
    auto lockWith = [&](std::vector<std::string> more) {
        auto all = lockArgs;
        all.insert(all.end(), more.begin(), more.end());
        return all;
    };
    const std::vector<std::vector<std::string>> cases = {
        {"inspect", "--json", broken, (dir / "good.epub").string()},
        lockWith({"--book", broken}),
        lockWith({"--book", (dir / "good.epub").string(), "--book", broken}),
        {"list", "--user-id", "15", "--json"},
        {"download", "--url", peer.Base() + "missing.apk", "--to", (dir / "x.apk").string(), "--json"},
        {"delete", "--url", peer.Base() + "del?id=1", "--json"},
        {"login", "--user", "u", "--json"},
        {"register", "--user", "u", "--json"},
        {"check-update", "--json"},
        {"merchant", "get", "--user-id", "15", "--json"},
        {"publish", "--content-id", "15_NOSUCHAPP", "--json"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(args[0] + " " + args.back());
        auto r = cli.Run(args, "pw\n");
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err, "") << "the reason goes to standard error";
        std::string problem = test::JsonProblem(r.out, dir.path());
        // Skipping ends the whole test, but only when the checker cannot run at all.
        if (problem == "no python3") GTEST_SKIP() << "python3 is needed to check the JSON";
        EXPECT_EQ(problem, "") << r.out;
    }
}

TEST_F(CliOutputTest, DownloadProgressIsWholeLinesOnAPipeAndOneBarOnATerminal) {
    // 3 MiB, large enough to report progress over several steps; the expected totals read "3.0
    // MiB".
    const std::size_t size = 3 * 1024 * 1024;
    peer.Reply("/big.apk", std::string(size, 'x'));
    auto target = (dir / "big.apk").string();

    auto piped = cli.Run({"download", "--url", peer.Base() + "big.apk", "--to", target});
    ASSERT_EQ(piped.status, 0) << piped.err;
    ASSERT_FALSE(piped.err.empty());
    EXPECT_EQ(piped.err.find('\r'), std::string::npos) << piped.err;
    EXPECT_EQ(piped.err.back(), '\n');
    std::size_t lines = 0;
    // at moves to one past each '\n'. After the final '\n', which is the last byte, at equals size
    // and the loop ends.
    for (std::size_t at = 0; at < piped.err.size(); at = piped.err.find('\n', at) + 1) {
        std::string line = piped.err.substr(at, piped.err.find('\n', at) - at);
        EXPECT_EQ(line.rfind("download: ", 0), 0u) << line;
        EXPECT_NE(line.find('%'), std::string::npos) << line;
        ++lines;
    }
    // One line per tenth, from 0% to 100%, gives 11 lines at most.
    EXPECT_LE(lines, 11u) << "a line per tenth at most";
    EXPECT_NE(piped.err.find("download: 100%  3.0 MiB"), std::string::npos) << piped.err;

    // Makes standard error look like a terminal, so the redrawn bar is used instead of whole
    // lines.
    cli.ErrorOnTerminal(true);
    auto bar = cli.Run({"download", "--url", peer.Base() + "big.apk", "--to", target});
    ASSERT_EQ(bar.status, 0) << bar.err;
    // Redrawn in place from the start of the line, ended by one line break (the terminal
    // shows it as "\r\n").
    EXPECT_EQ(bar.err.rfind("\rdownload [", 0), 0u) << bar.err;
    EXPECT_NE(bar.err.find("] 100%  3.0 MiB"), std::string::npos) << bar.err;
    ASSERT_GE(bar.err.size(), 2u);
    EXPECT_EQ(bar.err.substr(bar.err.size() - 2), "\r\n");
    // The only line break is the last byte; every redraw before it returns with '\r'.
    EXPECT_EQ(bar.err.find('\n'), bar.err.size() - 1) << "one line in all";
}

}  // namespace
}  // namespace vell
