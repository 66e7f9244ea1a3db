#include "app/DiagnosticLog.h"

#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "platform/FileSystem.h"
#include "support/TempDir.h"

using namespace vell;
using vell::test::ReadFile;
using vell::test::TempDir;

namespace {

class DiagnosticLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        DiagnosticLog::Close();
        DiagnosticLog::SetPath(dir / "log/Vellstream.log");
        CreateFolders(dir / "log");
    }
    void TearDown() override {
        DiagnosticLog::Close();
        DiagnosticLog::SetThreshold(1);
        DiagnosticLog::SetPath({});
    }
    std::filesystem::path LogFile() const { return dir / "log/Vellstream.log"; }
    TempDir dir;
};

// "[YYYY-MM-DD HH:MM:SS]\t[DEBUG  ]\t" + message + "\r\n"
const std::regex kEntry("\\[\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\]\t\\[DEBUG  \\]\t([^\r\n]*)\r\n");

std::vector<std::string> Messages(const std::string& log) {
    std::vector<std::string> out;
    for (std::sregex_iterator it(log.begin(), log.end(), kEntry), end; it != end; ++it) out.push_back((*it)[1]);
    return out;
}

}  // namespace

TEST_F(DiagnosticLogTest, LabelsAreNineCharacters) {
    for (auto level : {LogLevel::Debug, LogLevel::Info, LogLevel::Warning, LogLevel::Error, LogLevel::Fatal})
        EXPECT_EQ(std::string(LogLevelLabel(level)).size(), 9u);
    EXPECT_STREQ(LogLevelLabel(LogLevel::Warning), "[WARNING]");
}

TEST_F(DiagnosticLogTest, NothingIsCreatedAtTheStartThreshold) {
    DiagnosticLog::SetThreshold(1);
    VELL_REPORT("NetTransport::UpFiles", "上传第一步失败");
    EXPECT_FALSE(Exists(LogFile()));
}

TEST_F(DiagnosticLogTest, EntryBytesAtThresholdZero) {
    DiagnosticLog::SetThreshold(0);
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
    DiagnosticLog::Close();  // as at process exit
    Report("A", 2, "second run");
    auto msgs = Messages(ReadFile(LogFile()));
    ASSERT_EQ(msgs.size(), 2u);
    EXPECT_EQ(msgs[0], "func: A, line: 1, first run");
    EXPECT_EQ(msgs[1], "func: A, line: 2, second run");
}

TEST_F(DiagnosticLogTest, LongReportsAreCutTo1022BytesOnACharacterBoundary) {
    DiagnosticLog::SetThreshold(0);
    struct Case { std::string message; };
    // ASCII filler, then Chinese text whose three-byte characters straddle the limit.
    for (std::size_t pad = 0; pad < 3; ++pad) {
        std::string msg(pad, 'x');
        for (int i = 0; i < 600; ++i) msg += "书";
        std::string composed = ComposeReport("F", 1, msg);
        EXPECT_LE(composed.size(), kMaxReportBytes);
        EXPECT_GE(composed.size(), kMaxReportBytes - 2);
        Report("F", 1, "%s", msg.c_str());
    }
    std::string ascii(3000, 'a');
    EXPECT_EQ(ComposeReport("F", 1, ascii).size(), kMaxReportBytes);
    for (const auto& m : Messages(ReadFile(LogFile()))) {
        EXPECT_LE(m.size(), kMaxReportBytes);
        EXPECT_EQ(m.size() % 1, 0u);
        EXPECT_EQ(m.substr(m.size() - 3), "书");  // ends on a whole character
    }
}

TEST_F(DiagnosticLogTest, ConcurrentReportsGiveWholeLines) {
    DiagnosticLog::SetThreshold(0);
    constexpr int kEach = 500;
    std::string a(300, 'a'), b(300, 'b');
    std::thread t1([&] { for (int i = 0; i < kEach; ++i) Report("T1", i, "%s", a.c_str()); });
    std::thread t2([&] { for (int i = 0; i < kEach; ++i) Report("T2", i, "%s", b.c_str()); });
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

TEST_F(DiagnosticLogTest, UnwritablePathDisablesTheLogQuietly) {
    DiagnosticLog::SetThreshold(0);
    DiagnosticLog::SetPath(dir / "no/such/folder/Vellstream.log");
    Report("A", 1, "lost");
    EXPECT_FALSE(DiagnosticLog::Instance().IsOpen());
}
