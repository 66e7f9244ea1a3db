// Runs the built vellstream-cli inspect on books made here and by pandoc.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "support/platform/CliRunner.h"
#include "support/platform/TempDir.h"
#include "support/platform/ZipWriter.h"

using namespace vell::test;
namespace fs = std::filesystem;

namespace {

// The program with its standard output and error captured in files of `dir`.
CliResult RunCli(const fs::path& dir, const std::vector<std::string>& args) { return CliRunner(dir).Run(args); }

// Asks the shell's "command -v", with its output silenced, whether the name resolves. std::system
// gives 0 only when it does.
bool HaveProgram(const char* name) {
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

// Checks with Python's parser that the text is one valid JSON array and gives back a
// normalised form (keys sorted, ASCII only) for comparison.
std::string NormalisedJson(const fs::path& dir, const std::string& text) {
    WriteFile(dir / "check.json", text);
    std::string cmd =
        "python3 -c 'import json,sys; v=json.load(open(sys.argv[1])); assert isinstance(v, list); "
        "print(json.dumps(v, sort_keys=True))' " +
        (dir / "check.json").string() + " > " + (dir / "norm.txt").string() + " 2>&1";
    // On failure the text starts with "invalid JSON: " and carries Python's message, so every
    // find() for an expected fragment fails and the message shows in the test output.
    if (std::system(cmd.c_str()) != 0) return "invalid JSON: " + ReadFile(dir / "norm.txt");
    return ReadFile(dir / "norm.txt");
}

class InspectTest : public ::testing::Test {
protected:
    // Members are built in declaration order, so dir exists before tmp and the three ScopedEnv
    // values are made from its path.
    TempDir dir;
    fs::path tmp = dir / "tmp";
    ScopedEnv tmpdir{"TMPDIR", (dir / "tmp").string()};
    ScopedEnv data{"XDG_DATA_HOME", (dir / "data").string()};
    ScopedEnv config{"XDG_CONFIG_HOME", (dir / "config").string()};
    void SetUp() override { fs::create_directories(tmp); }
    // TearDown runs after every test of this fixture, those skipped with GTEST_SKIP included, so
    // each one that ran inspect is checked for leftovers.
    void TearDown() override {
        // Every unpack folder is gone when the program has ended, whatever happened.
        EXPECT_TRUE(fs::is_empty(tmp)) << "unpack folders left behind";
    }
};

}  // namespace

TEST_F(InspectTest, JsonForGoodAndDamagedBooks) {
    EpubSpec book;
    // The quote and backslash must come out as \" and \\. The author's &#9; and the description's
    // &#10; are XML character references, so they arrive as a tab and a newline and are escaped as
    // \t and \n.
    book.title = "A \"quoted\" \\ title";
    book.author = "Tab&#9;here";
    book.description = "Line one&#10;line two";
    book.chapters = {"One", "Two"};
    WriteEpub(dir / "good.epub", book);
    // Two kinds of unreadable input: a regular file that is no zip, and a folder named like a
    // book. The expectation shows that both give the same zip error, and that neither stops the
    // records of the others.
    WriteFile(dir / "damaged.epub", "not a zip at all");
    fs::create_directories(dir / "folder.epub");
    std::string good = (dir / "good.epub").string(), damaged = (dir / "damaged.epub").string(),
                folder = (dir / "folder.epub").string();

    CliResult r = RunCli(dir.path(), {"inspect", "--json", good, damaged, folder});
    // Status 1 comes from the failed books. The good one is still reported in full on standard
    // output.
    EXPECT_EQ(r.status, 1) << r.err;
    // The expected size is taken from disk, since the byte size of the book WriteEpub writes is
    // not fixed here.
    std::string size = std::to_string(fs::file_size(dir / "good.epub"));
    EXPECT_EQ(r.out, "[\n  {\"path\": \"" + good +
                         "\", \"ok\": true, \"title\": \"A \\\"quoted\\\" \\\\ title\", \"author\": \"Tab\\there\", "
                         "\"size\": " +
                         size +
                         ", \"description\": \"Line one\\nline two\", \"cover\": "
                         "\"OEBPS/cover.jpg\", \"chapters\": [\"One\", \"Two\"], \"toc\": \"ncx\", \"coverSource\": "
                         "\"added\", \"chapterList\": [{\"title\": \"One\", \"page\": \"OEBPS/ch1.xhtml\", "
                         "\"fragment\": \"\", \"start\": {\"page\": 0, \"offset\": 0}, \"splittable\": true}, "
                         "{\"title\": \"Two\", \"page\": \"OEBPS/ch2.xhtml\", \"fragment\": \"\", \"start\": "
                         "{\"page\": 1, \"offset\": 0}, \"splittable\": true}]},\n"
                         "  {\"path\": \"" +
                         damaged +
                         "\", \"ok\": false, \"error\": \"cannot unpack the book (zip error -103)\"},\n"
                         "  {\"path\": \"" +
                         folder + "\", \"ok\": false, \"error\": \"cannot unpack the book (zip error -103)\"}\n]\n");
    // Besides the JSON, standard error carries a message for the damaged book: its path, then a
    // second line. It is looked for with find(), so other error text around it is allowed.
    EXPECT_NE(r.err.find("错误信息: " + damaged + "\n电子书文件可能损坏！"), std::string::npos) << r.err;
}

TEST_F(InspectTest, ExitStatusAndTextOutput) {
    EpubSpec book;
    book.chapters = {"First", "Second"};
    WriteEpub(dir / "good.epub", book);
    // The archive has a mimetype but no META-INF/container.xml, so the root file cannot be found.
    // It drives the "damaged book in text mode" case.
    WriteZip(dir / "nocontainer.epub", {{"mimetype", "application/epub+zip", true}, {"x.txt", "x"}});
    std::string good = (dir / "good.epub").string();
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;
        std::string outHas;  // a text standard output holds; empty: output must be empty
        // The text standard error must hold. An empty one matches any error output, since find("")
        // returns 0.
        std::string errHas;
    } cases[] = {
        {"readable lines",
         {"inspect", good},
         0,
         good + "\n  title:       Test Book\n  author:      Test Author\n  size:        ",
         ""},
        {"chapters listed with their pages",
         {"inspect", good},
         0,
         "  contents:    ncx\n  chapters:    2\n    1. First  (OEBPS/ch1.xhtml)\n    2. Second  (OEBPS/ch2.xhtml)\n",
         ""},
        {"no books", {"inspect"}, 2, "", "usage: vellstream-cli inspect [--json] BOOK.epub..."},
        {"only the option", {"inspect", "--json"}, 2, "", "usage:"},
        {"unknown option", {"inspect", "--yaml", good}, 2, "", "unknown option '--yaml'"},
        {"damaged book in text mode",
         {"inspect", (dir / "nocontainer.epub").string()},
         1,
         "",
         "Cannot get the path of root file."},
        {"no books read gives an empty array", {"inspect", "--json", (dir / "missing.epub").string()}, 1, "[\n  {", ""},
    };
    for (const auto& c : cases) {
        CliResult r = RunCli(dir.path(), c.args);
        EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.err;
        // An empty outHas means standard output must be exactly empty, not merely free of some
        // text.
        if (c.outHas.empty()) {
            EXPECT_EQ(r.out, "") << c.name;
        } else {
            EXPECT_NE(r.out.find(c.outHas), std::string::npos) << c.name << "\n" << r.out;
        }
        EXPECT_NE(r.err.find(c.errHas), std::string::npos) << c.name << "\n" << r.err;
    }
}

TEST_F(InspectTest, OddTextsStayValidJson) {
    // Control characters (a C1 one: C0 ones other than blanks are no XML and the book is refused),
    // a GBK-declared NCX and bytes that are no UTF-8 at all.
    std::string ncx =
        "<?xml version=\"1.0\" encoding=\"GBK\"?><ncx><navMap>"
        "<navPoint><navLabel><text>\xB5\xDA\xD2\xBB\xD5\xC2</text></navLabel><content src=\"a.xhtml\"/></navPoint>"
        "</navMap></ncx>";
    std::string opf =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?><package><metadata>"
        "<dc:title>Bell\xC2\x9B&#9;\xFF\xFE end</dc:title></metadata><manifest><item id=\"ncx\" href=\"toc.ncx\"/>"
        "</manifest><spine toc=\"ncx\"/></package>";
    // The container names content.opf at the archive root, and its spine names the NCX by id, so
    // the chapter titles come from toc.ncx.
    WriteZip(dir / "odd.epub", {{"mimetype", "application/epub+zip", true},
                                {"META-INF/container.xml", ContainerXml("content.opf")},
                                {"content.opf", opf},
                                {"toc.ncx", ncx}});
    CliResult r = RunCli(dir.path(), {"inspect", "--json", (dir / "odd.epub").string()});
    // The exit status is checked before the python3 test, so it is verified even where the JSON
    // check is then skipped.
    ASSERT_EQ(r.status, 0) << r.err;
    if (!HaveProgram("python3")) GTEST_SKIP() << "python3 is needed to check the JSON";
    std::string norm = NormalisedJson(dir.path(), r.out);
    EXPECT_NE(norm.find("\"chapters\": [\"\\u7b2c\\u4e00\\u7ae0\"]"), std::string::npos) << norm;
    EXPECT_NE(norm.find("\"title\": \"Bell\\u009b\\t\\ufffd\\ufffd end\""), std::string::npos) << norm;
}

TEST_F(InspectTest, BooksMadeByPandoc) {
    if (!HaveProgram("pandoc")) GTEST_SKIP() << "pandoc is not installed";
    WriteFile(dir / "zh.md", "# 第一章 开始\n\n正文。\n\n## 第一节\n\n文字。\n\n# 第二章 结束\n\n更多。\n");
    WriteFile(dir / "en.md", "# Introduction\n\nSome text.\n\n# Body\n\nMore text.\n");
    struct Case {
        const char* name;
        std::string args;
        std::string expect;  // the normalised record from its chapter titles on, without its path and size
    } cases[] = {
        {"Chinese titles", "--metadata title=红楼梦 --metadata author=曹雪芹 zh.md",
         "\"chapters\": [\"\\u7ea2\\u697c\\u68a6\", "
         "\"\\u7b2c\\u4e00\\u7ae0 \\u5f00\\u59cb\", \"\\u7b2c\\u4e00\\u8282\", \"\\u7b2c\\u4e8c\\u7ae0 "
         "\\u7ed3\\u675f\"], \"cover\": \"EPUB/cover.jpg\", \"coverSource\": \"added\", \"description\": \"\", \"ok\": "
         "true"},
        {"English with a description", "--metadata title=Plain --metadata description=About en.md",
         "\"chapters\": [\"Plain\", \"Introduction\", \"Body\"], \"cover\": \"EPUB/cover.jpg\", \"coverSource\": "
         "\"added\", "
         "\"description\": \"About\", \"ok\": true"},
    };
    for (const auto& c : cases) {
        // Each case writes book.epub over the one before it. The expected chapters begin with the
        // title given by --metadata, then the headings, "##" ones included.
        std::string cmd = "cd " + dir.path().string() + " && pandoc -t epub2 " + c.args + " -o book.epub";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << c.name;
        CliResult r = RunCli(dir.path(), {"inspect", "--json", (dir / "book.epub").string()});
        ASSERT_EQ(r.status, 0) << c.name << "\n" << r.err;
        // GTEST_SKIP here ends the whole test at the first case, after that case's run has been
        // checked.
        if (!HaveProgram("python3")) GTEST_SKIP() << "python3 is needed to check the JSON";
        std::string norm = NormalisedJson(dir.path(), r.out);
        // Keys are sorted, so the fragment from "chapters" to "ok" is contiguous. chapterList
        // sorts before it, and path, size, title and toc after it, so those are not compared.
        EXPECT_NE(norm.find(c.expect), std::string::npos) << c.name << "\n" << norm;
    }
}

// A FIFO named like a book is refused by its kind at once: inspect never opens it, so it does
// not wait for a writer, and the other books are still read.
TEST_F(InspectTest, AFifoNamedLikeABookIsRefusedWithoutWaiting) {
    WriteEpub(dir / "good.epub", EpubSpec{});
    const fs::path fifo = dir / "x.epub";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    CliRunner cli(dir.path());
    // Start does not wait, which lets the test bound the run. The FIFO comes first, to show that
    // the good book after it is still read.
    pid_t pid = cli.Start({"inspect", "--json", fifo.string(), (dir / "good.epub").string()});
    ASSERT_GT(pid, 0);
    // Five seconds is ample for two small inputs. A run that is still going is taken to be blocked
    // on the FIFO.
    const bool ended = cli.EndsWithin(pid, std::chrono::seconds(5));
    EXPECT_TRUE(ended) << "inspect waits on the FIFO";
    if (!ended) {
        // Gives the reader its end of file, so that the test can end.
        int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0) ::close(writer);
    }
    CliResult r = cli.Finish(pid);
    // Status 1 comes from the refused FIFO alone, since the good book is read, as checked two
    // lines below.
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.out.find("{\"path\": \"" + fifo.string() +
                         "\", \"ok\": false, \"error\": \"cannot unpack the book: it is not a regular file\"}"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("\"ok\": true, \"title\": \"Test Book\""), std::string::npos) << r.out;
    // Only the path and the line after it are looked for, so any prefix before the path on its
    // line is allowed.
    EXPECT_NE(r.err.find(fifo.string() + "\n电子书文件可能损坏！"), std::string::npos) << r.err;
}
