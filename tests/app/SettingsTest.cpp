/*
 * Tests settings loading and saving. LoadSettings reads a path, and a missing file gives defaults.
 * ParseSettings parses text under a given name, which errors and warnings quote as "name:line:".
 * SaveSetting rewrites one key while keeping every other line, and PrepareProcess builds the data
 * folders, log path and current settings. Each test works in its own TempDir. The Startup test
 * points the data and config environment variables into that TempDir through ScopedEnv, and it
 * clears the log path at the end.
 */
#include "app/Settings.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <iterator>

#include "app/DiagnosticLog.h"
#include "app/Startup.h"
#include "platform/FileSystem.h"
#include "support/platform/TempDir.h"

using namespace vell;
using vell::test::ScopedEnv;
using vell::test::TempDir;
namespace fs = std::filesystem;

// A missing file is not an error: ok is true and every field holds its default.
TEST(Settings, MissingFileGivesDefaults) {
    TempDir dir;
    SettingsLoad load = LoadSettings(dir / "none.ini");
    ASSERT_TRUE(load.ok);
    EXPECT_EQ(load.settings.serviceBaseUrl, "http://127.0.0.1:8080/");
    EXPECT_EQ(load.settings.databasePassphrase, "mivqazle5826");
    // Only the length of the default is checked; 16 is the length the parser's rule demands of any
    // value given for this key.
    EXPECT_EQ(load.settings.merchantPassphrase.size(), 16u);
    EXPECT_EQ(load.settings.logThreshold, 1);
    EXPECT_EQ(load.settings.httpTimeoutSeconds, 30);
    EXPECT_FALSE(load.settings.httpVerbose);
}

TEST(Settings, EveryKeyIsRead) {
    // Spaces around "=" are optional and spaces inside a value are kept. A trailing "\r" is
    // dropped, so "5\r\n" reads as 5. Comment and blank lines are skipped.
    SettingsLoad load = ParseSettings(
        "# comment\n\n"
        "service_base_url = http://10.1.2.3:8080/svc\n"
        "database_passphrase=secret phrase\n"
        "merchant_passphrase = ABCDEFGHIJ123456\n"
        "home_page_url = https://example.com/\n"
        "feedback_url = https://example.com/fb\n"
        "merchant_help_url = https://example.com/help.pdf\n"
        "log_threshold = 0\n"
        "http_timeout_seconds = 5\r\n"
        "http_verbose = true\n",
        "s.ini");
    ASSERT_TRUE(load.ok) << load.error;
    EXPECT_TRUE(load.warnings.empty());
    const Settings& s = load.settings;
    EXPECT_EQ(s.serviceBaseUrl, "http://10.1.2.3:8080/svc/");  // the address always ends in "/"
    EXPECT_EQ(s.databasePassphrase, "secret phrase");
    EXPECT_EQ(s.merchantPassphrase, "ABCDEFGHIJ123456");
    EXPECT_EQ(s.homePageUrl, "https://example.com/");
    EXPECT_EQ(s.feedbackUrl, "https://example.com/fb");
    EXPECT_EQ(s.merchantHelpUrl, "https://example.com/help.pdf");
    EXPECT_EQ(s.logThreshold, 0);
    EXPECT_EQ(s.httpTimeoutSeconds, 5);
    EXPECT_TRUE(s.httpVerbose);
}

TEST(Settings, BadLinesNameFileAndLine) {
    struct Case {
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {"log_threshold = 0\njust words\n", "s.ini:2: expected 'key = value'"},
        {"log_threshold = low\n", "s.ini:1: log_threshold must be a whole number"},
        {"http_timeout_seconds = 0\n", "s.ini:1: http_timeout_seconds must be a whole number of seconds, at least 1"},
        {"http_verbose = maybe\n", "s.ini:1: http_verbose must be true or false"},
        {"service_base_url = ftp://x/\n", "s.ini:1: service_base_url must be an http:// address"},
        {"merchant_passphrase = short\n", "s.ini:1: merchant_passphrase must be 16 letters and digits"},
        {"merchant_passphrase = ABCDEFGHIJ12345!\n", "s.ini:1: merchant_passphrase must be 16 letters and digits"},
    };
    for (const auto& c : cases) {
        SettingsLoad load = ParseSettings(c.text, "s.ini");
        EXPECT_FALSE(load.ok) << c.text;
        EXPECT_EQ(load.error, c.error);
    }
}

// An unknown key does not fail the load; it only adds a warning that quotes the key as written.
TEST(Settings, UnknownKeysAreReported) {
    SettingsLoad load = ParseSettings("log_treshold = 0\n", "s.ini");
    EXPECT_TRUE(load.ok);
    ASSERT_EQ(load.warnings.size(), 1u);
    EXPECT_EQ(load.warnings[0], "s.ini:1: unknown setting 'log_treshold'");
}

// What is not a settings file is refused by its kind, at once, with an error naming it; a
// FIFO would otherwise wait for a writer for ever and /dev/zero fill the memory.
TEST(Settings, OnlyARegularFileOfAtMostOneMegabyteIsRead) {
    TempDir dir;
    const fs::path fifo = dir / "fifo.ini";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    fs::create_directory(dir / "folder.ini");
    fs::create_symlink("/dev/zero", dir / "zero.ini");
    // A link is judged by its target: a link to the FIFO is refused, while to-good.ini below is
    // read.
    fs::create_symlink(fifo, dir / "to-fifo.ini");
    std::string comments;
    while (comments.size() + 10 <= kMaxSettingsBytes) comments += "# comment\n";
    test::WriteFile(dir / "full.ini", comments + std::string(kMaxSettingsBytes - comments.size(), '#'));
    test::WriteFile(dir / "over.ini", comments + std::string(kMaxSettingsBytes - comments.size() + 1, '#'));
    test::WriteFile(dir / "good.ini", "log_threshold = 0\n");
    fs::create_symlink(dir / "good.ini", dir / "to-good.ini");
    struct Case {
        const char* name;
        const char* error;  // what follows "<path>: "; empty when the file is read
    } cases[] = {
        {"fifo.ini", "is not a regular file"},
        {"to-fifo.ini", "is not a regular file"},
        {"folder.ini", "is a folder, not a settings file"},
        {"zero.ini", "is not a regular file"},
        {"over.ini", "is larger than 1048576 bytes; a settings file is a few lines"},
        {"full.ini", ""},
        {"to-good.ini", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = dir / c.name;
        // The load runs on its own thread, so a load that waits forever shows up as a failure
        // after 10 seconds instead of hanging the test.
        auto load = std::async(std::launch::async, [path] { return LoadSettings(path); });
        if (load.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            ADD_FAILURE() << "the load waits";
            // Lets a blocked open go on, so the test can end.
            int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            // Waits for the unblocked load to finish before moving on, so that no thread is left
            // running past the loop.
            load.wait();
            if (writer >= 0) ::close(writer);
            continue;
        }
        SettingsLoad result = load.get();
        // An empty expected error means the file must load; otherwise the error must be the path,
        // ": " and the expected text.
        if (*c.error) {
            EXPECT_FALSE(result.ok);
            EXPECT_EQ(result.error, path.string() + ": " + c.error);
        } else {
            EXPECT_TRUE(result.ok) << result.error;
        }
    }
}

// PrepareProcess places its folders under the data directory given by the environment. It applies
// the named file's log_threshold both to the log and to CurrentSettings, and it only records the
// log path without creating the file.
TEST(Startup, PreparesFoldersLogPathAndSettings) {
    TempDir dir;
    ScopedEnv data("XDG_DATA_HOME", (dir / "data").string());
    ScopedEnv config("XDG_CONFIG_HOME", (dir / "config").string());
    ASSERT_TRUE(SaveFile(dir / "custom.ini", "log_threshold = 0\n"));
    StartupResult r = PrepareProcess(dir / "custom.ini");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_TRUE(IsFolder(dir / "data/vellstream/log"));
    EXPECT_EQ(DiagnosticLog::Path(), dir / "data/vellstream/log/Vellstream.log");
    EXPECT_EQ(DiagnosticLog::Threshold(), 0);
    EXPECT_EQ(CurrentSettings().logThreshold, 0);
    EXPECT_FALSE(Exists(dir / "data/vellstream/log/Vellstream.log"));  // created lazily

    // Unlike LoadSettings on a missing path, a file named explicitly must exist, or startup fails.
    EXPECT_FALSE(PrepareProcess(dir / "missing.ini").ok);
    // The default file is used when none is named; without one, the defaults hold.
    ASSERT_TRUE(PrepareProcess({}).ok);
    EXPECT_EQ(DiagnosticLog::Threshold(), 1);
    // Clears the process-wide log path this test set, since the temporary folder it points into is
    // removed.
    DiagnosticLog::SetPath({});
}

namespace {

// Reads the file in binary, so line endings are compared byte for byte.
std::string FileText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

// The program writes this key itself: a value it cannot read must not keep it from starting.
TEST(Settings, MainWindowSizeIsReadAndABadOneKeepsTheDefault) {
    struct Case {
        const char* value;
        int width, height;
        bool warned;
    } cases[] = {
        {"700x650", 700, 650, false},  {"1x1", 1, 1, false},           {"100000x100000", 100000, 100000, false},
        {"", 600, 800, true},          {"700", 600, 800, true},        {"700x", 600, 800, true},
        {"x650", 600, 800, true},      {"700 x 650", 600, 800, true},  {"0x650", 600, 800, true},
        {"-700x650", 600, 800, true},  {"100001x650", 600, 800, true}, {"99999999999x650", 600, 800, true},
        {"700x650x2", 600, 800, true}, {"wide", 600, 800, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        SettingsLoad load =
            ParseSettings(std::string("log_threshold = 0\nmain_window_size = ") + c.value + "\n", "s.ini");
        ASSERT_TRUE(load.ok) << load.error;
        EXPECT_EQ(load.settings.logThreshold, 0);  // the rest of the file is still read
        EXPECT_EQ(load.settings.mainWindowWidth, c.width);
        EXPECT_EQ(load.settings.mainWindowHeight, c.height);
        ASSERT_EQ(load.warnings.size(), c.warned ? 1u : 0u);
        if (c.warned) {
            EXPECT_EQ(load.warnings[0],
                      "s.ini:2: main_window_size must be WIDTHxHEIGHT in pixels, like 600x800; "
                      "the default is used");
        }
    }
    // Writes the same WIDTHxHEIGHT form that the parser accepts.
    EXPECT_EQ(FormatWindowSize(600, 800), "600x800");
}

// sourceFile is set even when the file is missing; text parsed with ParseSettings has no source
// file.
TEST(Settings, LoadRemembersTheFileItCameFrom) {
    TempDir dir;
    EXPECT_EQ(LoadSettings(dir / "none.ini").settings.sourceFile, dir / "none.ini");
    test::WriteFile(dir / "s.ini", "log_threshold = 0\n");
    EXPECT_EQ(LoadSettings(dir / "s.ini").settings.sourceFile, dir / "s.ini");
    EXPECT_TRUE(ParseSettings("", "x").settings.sourceFile.empty());
}

// Each case writes into its own subfolder, so the files do not interfere. In the "no file" case
// that folder does not exist yet, so SaveSetting must create it. A live key line is replaced in
// place, trimmed and rewritten as "key = value". A commented line is not a key line, and a missing
// key is appended with a final newline.
TEST(Settings, SavingOneKeyKeepsEveryOtherLine) {
    TempDir dir;
    struct Case {
        const char* name;
        const char* before;  // nullptr: no file
        const char* after;
    } cases[] = {
        {"no file", nullptr, "main_window_size = 700x650\n"},
        {"empty", "", "main_window_size = 700x650\n"},
        {"added at the end", "# mine\nlog_threshold = 0\n", "# mine\nlog_threshold = 0\nmain_window_size = 700x650\n"},
        {"no last newline", "log_threshold = 0", "log_threshold = 0\nmain_window_size = 700x650\n"},
        {"replaced in place", "# a\nmain_window_size=1x1\nhttp_verbose = true\n",
         "# a\nmain_window_size = 700x650\nhttp_verbose = true\n"},
        // The last line is the one a load takes, so it is the one changed.
        {"the last of two", "main_window_size = 1x1\nmain_window_size = 2x2\n",
         "main_window_size = 1x1\nmain_window_size = 700x650\n"},
        {"a comment is left alone", "# main_window_size = 1x1\n",
         "# main_window_size = 1x1\nmain_window_size = 700x650\n"},
        {"a bad value is replaced", "  main_window_size = huge  \n", "main_window_size = 700x650\n"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path path = dir / ("sub" + std::to_string(n++)) / "settings.ini";
        if (c.before) {
            fs::create_directories(path.parent_path());
            test::WriteFile(path, c.before);
        }
        std::string error;
        ASSERT_TRUE(SaveSetting(path, "main_window_size", "700x650", &error)) << error;
        EXPECT_EQ(FileText(path), c.after);
        // No ".new" file may be left next to the saved one.
        EXPECT_FALSE(Exists(fs::path(path.string() + ".new")));
        // Loading the saved file must yield the new size, which shows that the written line
        // parses.
        SettingsLoad load = LoadSettings(path);
        ASSERT_TRUE(load.ok) << load.error;
        EXPECT_EQ(load.settings.mainWindowWidth, 700);
        EXPECT_EQ(load.settings.mainWindowHeight, 650);
    }
}

// The link stays a link, and only the file it points to receives the new line.
TEST(Settings, SavingThroughALinkWritesItsTarget) {
    TempDir dir;
    test::WriteFile(dir / "real.ini", "log_threshold = 0\n");
    fs::create_symlink(dir / "real.ini", dir / "settings.ini");
    ASSERT_TRUE(SaveSetting(dir / "settings.ini", "main_window_size", "700x650"));
    EXPECT_TRUE(fs::is_symlink(dir / "settings.ini"));
    EXPECT_EQ(FileText(dir / "real.ini"), "log_threshold = 0\nmain_window_size = 700x650\n");
}

// A file that cannot be read or replaced is left as it was, and the error names it.
TEST(Settings, SavingRefusesWhatItCannotReadOrWrite) {
    TempDir dir;
    fs::create_directory(dir / "folder.ini");
    std::string error;
    EXPECT_FALSE(SaveSetting(dir / "folder.ini", "main_window_size", "700x650", &error));
    EXPECT_EQ(error, (dir / "folder.ini").string() + ": is a folder, not a settings file");
    EXPECT_TRUE(IsFolder(dir / "folder.ini"));

    std::string big(kMaxSettingsBytes + 1, '#');
    test::WriteFile(dir / "big.ini", big);
    EXPECT_FALSE(SaveSetting(dir / "big.ini", "main_window_size", "700x650", &error));
    EXPECT_NE(error.find("is larger than"), std::string::npos) << error;
    // The oversized file keeps its full length, so nothing was truncated or replaced.
    EXPECT_EQ(FileText(dir / "big.ini").size(), big.size());

    // A folder that cannot be written in (root may write anywhere: then this part says nothing).
    fs::create_directory(dir / "locked");
    test::WriteFile(dir / "locked" / "settings.ini", "log_threshold = 0\n");
    fs::permissions(dir / "locked", fs::perms::owner_read | fs::perms::owner_exec);
    // The part below runs only when the folder is really read-only, since root may write anywhere.
    if (::access((dir / "locked").c_str(), W_OK) != 0) {
        EXPECT_FALSE(SaveSetting(dir / "locked" / "settings.ini", "main_window_size", "700x650", &error));
        EXPECT_NE(error.find("cannot be written"), std::string::npos) << error;
        EXPECT_EQ(FileText(dir / "locked" / "settings.ini"), "log_threshold = 0\n");
    }
    // Restores write permission, so the temporary folder and its contents can be removed.
    fs::permissions(dir / "locked", fs::perms::owner_all);
}
