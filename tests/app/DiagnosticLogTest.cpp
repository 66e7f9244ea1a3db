/*
 * Tests the process-wide diagnostic log through its static controls and the `Report` family,
 * reading back the file it writes. Each test starts from a closed log pointed at a fresh temporary
 * folder and ends by closing it and putting back a threshold of 1 and an empty path, so no test
 * sees another's file or settings. At threshold 0 the reports in these tests are written as DEBUG
 * entries, and at threshold 1 the `VELL_REPORT` here leaves no file at all. The entry regex below
 * both checks the line format and pulls out each message for comparison.
 */
#include "app/DiagnosticLog.h"

#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "platform/FileSystem.h"
#include "support/platform/TempDir.h"

using namespace vell;
using vell::test::ReadFile;
using vell::test::TempDir;

namespace {

class DiagnosticLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Closing first drops any file left open by an earlier test, so the new path takes effect
        // for this test's first report.
        DiagnosticLog::Close();
        DiagnosticLog::SetPath(dir / "log/Vellstream.log");
        // Only the folder is made here; the file itself must appear only when something is
        // written, which the threshold-1 test relies on.
        CreateFolders(dir / "log");
    }
    void TearDown() override {
        // Put back in this order: close, then the threshold of 1, then the empty path, so later
        // tests and code start with no log file open.
        DiagnosticLog::Close();
        DiagnosticLog::SetThreshold(1);
        DiagnosticLog::SetPath({});
    }
    std::filesystem::path LogFile() const { return dir / "log/Vellstream.log"; }
    TempDir dir;
};

// "[YYYY-MM-DD HH:MM:SS]\t[DEBUG  ]\t" + message + "\r\n"
const std::regex kEntry("\\[\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\]\t\\[DEBUG  \\]\t([^\r\n]*)\r\n");

// Collects every entry's message in file order; text that does not match the entry form is
// skipped, so a broken or interleaved line lowers the count instead of appearing as a message.
std::vector<std::string> Messages(const std::string& log) {
    std::vector<std::string> out;
    for (std::sregex_iterator it(log.begin(), log.end(), kEntry), end; it != end; ++it) out.push_back((*it)[1]);
    return out;
}

// Concatenates `text` `times` times; a zero or negative count gives an empty string.
std::string Repeated(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

}  // namespace

TEST_F(DiagnosticLogTest, LabelsAreNineCharacters) {
    // Each label is a bracketed, space-padded name, so the fields after it line up whatever the
    // level.
    for (auto level : {LogLevel::Debug, LogLevel::Info, LogLevel::Warning, LogLevel::Error, LogLevel::Fatal})
        EXPECT_EQ(std::string(LogLevelLabel(level)).size(), 9u);
    EXPECT_STREQ(LogLevelLabel(LogLevel::Warning), "[WARNING]");
}

TEST_F(DiagnosticLogTest, NothingIsCreatedAtTheStartThreshold) {
    DiagnosticLog::SetThreshold(1);
    // The reported text is not checked here: at threshold 1 this report must not even create the
    // file.
    VELL_REPORT("NetTransport::UpFiles", "上传第一步失败");
    EXPECT_FALSE(Exists(LogFile()));
}

TEST_F(DiagnosticLogTest, EntryBytesAtThresholdZero) {
    DiagnosticLog::SetThreshold(0);
    // The second report uses printf-style formatting, so -104 must show up in place of %d and the
    // trailing space must be kept.
    Report("NetTransport::UpFiles", 276, "上传第一步失败");
    Report("MainFrame::PublishApp", 12, "发布打zip包的错误代码(int/0)：%d ", -104);
    std::string log = ReadFile(LogFile());
    // The whole file is entries and nothing else.
    EXPECT_TRUE(std::regex_match(log, std::regex("(\\[[^\\]]+\\]\t\\[DEBUG  \\]\t[^\r\n]*\r\n)+")));
    auto msgs = Messages(log);
    ASSERT_EQ(msgs.size(), 2u);
    EXPECT_EQ(msgs[0], "func: NetTransport::UpFiles, line: 276, 上传第一步失败");
    EXPECT_EQ(msgs[1], "func: MainFrame::PublishApp, line: 12, 发布打zip包的错误代码(int/0)：-104 ");
}

TEST_F(DiagnosticLogTest, SecondRunAppends) {
    DiagnosticLog::SetThreshold(0);
    Report("A", 1, "first run");
    // After Close the next Report opens the same path again; both entries must be there, so the
    // reopen appends instead of truncating.
    DiagnosticLog::Close();  // as at process exit
    Report("A", 2, "second run");
    auto msgs = Messages(ReadFile(LogFile()));
    ASSERT_EQ(msgs.size(), 2u);
    EXPECT_EQ(msgs[0], "func: A, line: 1, first run");
    EXPECT_EQ(msgs[1], "func: A, line: 2, second run");
}

TEST_F(DiagnosticLogTest, LongReportsAreCutTo1022BytesOnACharacterBoundary) {
    DiagnosticLog::SetThreshold(0);
    // "func: F, line: 1, " is 18 bytes; then `pad` ASCII bytes and three-byte characters. The
    // cut keeps the most whole characters that fit in 1022 bytes.
    const std::string prefix = "func: F, line: 1, ";
    ASSERT_EQ(prefix.size(), 18u);
    struct Case {
        std::string message;
        std::size_t size;  // of the composed report
    } cases[] = {
        // 18 + 1002 = 1020: a 335th character would end at byte 1023.
        {Repeated("书", 600), 1020},
        {"x" + Repeated("书", 600), 1021},
        {"xx" + Repeated("书", 600), 1022},
        {std::string(3000, 'a'), 1022},
        {std::string(1022 - 18, 'a'), 1022},  // exactly the limit: nothing cut
        {std::string(1022 - 18 + 1, 'a'), 1022},
        {std::string(1022 - 18 - 1, 'a'), 1021},
    };
    // Each case is checked twice: the composed string against the prefix plus message cut to the
    // expected size, then through Report with "%s" so the file shows the same cut.
    for (const auto& c : cases) {
        std::string composed = ComposeReport("F", 1, c.message);
        EXPECT_EQ(composed.size(), c.size) << c.message.size();
        EXPECT_EQ(composed, (prefix + c.message).substr(0, c.size));
        Report("F", 1, "%s", c.message.c_str());
    }
    auto msgs = Messages(ReadFile(LogFile()));
    ASSERT_EQ(msgs.size(), std::size(cases));
    // The regex stops at CR or LF, so each captured message is exactly the composed report written
    // for that case.
    for (std::size_t i = 0; i < msgs.size(); ++i) EXPECT_EQ(msgs[i].size(), cases[i].size) << i;
    // The Chinese ones end on a whole character.
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(msgs[i].substr(msgs[i].size() - 3), "书") << i;
}

// Two threads write 500 reports each of 300 same letters at the same time; 1000 whole entries,
// each holding a full run of one letter, show that no write was split by the other thread's.
TEST_F(DiagnosticLogTest, ConcurrentReportsGiveWholeLines) {
    DiagnosticLog::SetThreshold(0);
    constexpr int kEach = 500;
    std::string a(300, 'a'), b(300, 'b');
    std::thread t1([&] {
        for (int i = 0; i < kEach; ++i) Report("T1", i, "%s", a.c_str());
    });
    std::thread t2([&] {
        for (int i = 0; i < kEach; ++i) Report("T2", i, "%s", b.c_str());
    });
    t1.join();
    t2.join();
    std::string log = ReadFile(LogFile());
    auto msgs = Messages(log);
    ASSERT_EQ(msgs.size(), 2u * kEach);
    for (const auto& m : msgs) {
        bool whole = m.find(a) != std::string::npos || m.find(b) != std::string::npos;
        EXPECT_TRUE(whole) << m;
    }
}

// The missing folders are never created, so the file cannot be opened; Report must return normally
// and leave the log closed.
TEST_F(DiagnosticLogTest, UnwritablePathDisablesTheLogQuietly) {
    DiagnosticLog::SetThreshold(0);
    DiagnosticLog::SetPath(dir / "no/such/folder/Vellstream.log");
    Report("A", 1, "lost");
    EXPECT_FALSE(DiagnosticLog::Instance().IsOpen());
}
