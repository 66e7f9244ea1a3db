#include "book/EpubContainer.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/TempDir.h"
#include "support/ZipWriter.h"

using namespace vell;
using namespace vell::test;
namespace fs = std::filesystem;

namespace {

// Every regular file below `root`, relative to it, with "/" separators.
std::vector<std::string> FilesBelow(const fs::path& root) {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file()) out.push_back(fs::relative(e.path(), root).generic_string());
    std::sort(out.begin(), out.end());
    return out;
}

// A test whose unpack folders land in a temporary folder of its own.
class UnpackTest : public ::testing::Test {
protected:
    TempDir dir;
    fs::path tmp = dir / "tmp";
    ScopedEnv env{"TMPDIR", (dir / "tmp").string()};
    void SetUp() override { fs::create_directories(tmp); }
};

}  // namespace

TEST(CleanEntryName, KeepsEveryNameInsideTheFolder) {
    struct Case {
        const char* name;
        const char* clean;
    } cases[] = {
        {"OEBPS/content.opf", "OEBPS/content.opf"},
        {"OEBPS\\images\\a.jpg", "OEBPS/images/a.jpg"},
        {"/etc/passwd", "etc/passwd"},
        {"\\\\server\\share\\x", "server/share/x"},
        {"C:\\Windows\\x.dll", "Windows/x.dll"},
        {"c:/x.txt", "x.txt"},
        {"../evil.txt", "evil.txt"},
        {"a/b/../../../c.txt", "c.txt"},
        {"a\\..\\b.txt", "b.txt"},
        {"a/../b\\..\\c/d.txt", "c/d.txt"},
        {"a/..", ""},
        {"..", ""},
        {"./x/./y.txt", "x/y.txt"},
        {"a//b", "a/b"},
        {"dir/", "dir/"},
        {"dir\\", "dir/"},
        {"..a/b..", "..a/b.."},  // dots inside names are not steps
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(CleanEntryName(c.name), c.clean) << c.name;
}

TEST(PathInside, RefusesPathsThatLeaveTheRoot) {
    struct Case {
        const char* relative;
        bool inside;
    } cases[] = {
        {"content.opf", true},       {"OEBPS/content.opf", true}, {"OEBPS/../images/c.jpg", true},
        {"OEBPS\\images\\c.jpg", true}, {"", true},               {"../x", false},
        {"OEBPS/../../x", false},    {"/etc/passwd", false},      {"\\etc\\passwd", false},
        {"a/..\\..\\x", false},
    };
    for (const auto& c : cases) EXPECT_EQ(PathInside("/tmp/{BOOK}", c.relative).has_value(), c.inside) << c.relative;
    EXPECT_EQ(*PathInside("/tmp/{BOOK}", "OEBPS\\c.jpg"), "/tmp/{BOOK}/OEBPS/c.jpg");
    EXPECT_FALSE(PathInside("", "x"));
}

TEST_F(UnpackTest, HostileNamesLandInsideTheUnpackFolder) {
    fs::path book = dir / "hostile.epub";
    WriteZip(book, {{"mimetype", "application/epub+zip", true},
                    {"../escape1.txt", "1"},
                    {"/escape2.txt", "2"},
                    {"C:\\escape3.txt", "3"},
                    {"sub/../../../escape4.txt", "4"},
                    {"sub\\..\\..\\escape5.txt", "5"},
                    {"..", "6"},
                    {"folder/", ""},
                    {"folder\\nested\\", ""},
                    {"deep/er/file.txt", "deep"},
                    {"emptyfolder/", ""}});
    std::string folder;
    ASSERT_EQ(UnpackEpub(book.string(), folder), 0);
    EXPECT_EQ(fs::path(folder).parent_path(), tmp);
    EXPECT_EQ(fs::path(folder).filename().string().size(), 38u);
    EXPECT_EQ(FilesBelow(folder), (std::vector<std::string>{"deep/er/file.txt", "escape1.txt", "escape2.txt",
                                                            "escape3.txt", "escape4.txt", "escape5.txt", "mimetype"}));
    // Folder entries make nothing by themselves.
    EXPECT_FALSE(fs::exists(fs::path(folder) / "folder"));
    EXPECT_FALSE(fs::exists(fs::path(folder) / "emptyfolder"));
    // Nothing beside the unpack folder, nothing beside the book.
    EXPECT_EQ(FilesBelow(tmp).size(), 7u);
    EXPECT_EQ(FilesBelow(dir.path()).size(), 8u);
    EXPECT_EQ(ReadFile(fs::path(folder) / "deep/er/file.txt"), "deep");
}

TEST_F(UnpackTest, BadArchivesFailWithAFolderNamed) {
    fs::path good = dir / "good.epub";
    WriteEpub(good, {});
    std::string bytes = ReadFile(good);
    WriteZip(dir / "no-entries.epub", {});
    struct Case {
        const char* name;
        std::string content;  // "<dir>" makes a folder; "<none>" no file at all
    } cases[] = {
        {"not a zip", "this is plain text, not an archive"},
        {"empty file", ""},
        {"truncated", bytes.substr(0, bytes.size() / 2)},
        {"folder", "<dir>"},
        {"missing", "<none>"},
        {"no entries", ReadFile(dir / "no-entries.epub")},
    };
    for (const auto& c : cases) {
        fs::path book = dir / (std::string(c.name) + ".epub");
        if (c.content == "<dir>") fs::create_directories(book);
        else if (c.content != "<none>") WriteFile(book, c.content);
        std::string folder;
        EXPECT_NE(UnpackEpub(book.string(), folder), 0) << c.name;
        EXPECT_FALSE(folder.empty()) << c.name;
    }
}

TEST_F(UnpackTest, CorruptEntryDataFailsAndLeavesNoPartialFile) {
    // One stored entry whose data no longer matches its CRC.
    fs::path book = dir / "crc.epub";
    std::string payload(4000, 'x');
    WriteZip(book, {{"mimetype", "application/epub+zip", true}, {"data.txt", payload, true}});
    std::string bytes = ReadFile(book);
    std::size_t at = bytes.find(payload);
    ASSERT_NE(at, std::string::npos);
    bytes[at + 100] = 'y';
    WriteFile(book, bytes);
    std::string folder;
    EXPECT_NE(UnpackEpub(book.string(), folder), 0);
    EXPECT_FALSE(fs::exists(fs::path(folder) / "data.txt"));
}

TEST_F(UnpackTest, TenThousandEntries) {
    std::vector<ZipEntry> entries{{"mimetype", "application/epub+zip", true}};
    for (int i = 0; i < 10000; ++i) entries.push_back({"d" + std::to_string(i % 10) + "/f" + std::to_string(i), "x"});
    fs::path book = dir / "many.epub";
    WriteZip(book, entries);
    std::string folder;
    ASSERT_EQ(UnpackEpub(book.string(), folder), 0);
    EXPECT_EQ(FilesBelow(folder).size(), 10001u);
}

TEST(CheckMimetype, ComparesTheBeginning) {
    struct Case {
        const char* name;
        std::string content;  // "<none>": no file; "<dir>": a folder named mimetype
        int result;
    } cases[] = {
        {"exact", "application/epub+zip", 0},
        {"line break", "application/epub+zip\r\n", 0},
        {"capitals", "application/EPUB+zip", -2},
        {"shorter", "application/epub", -2},
        {"empty", "", -2},
        {"leading blank", " application/epub+zip", -2},
        {"missing", "<none>", -1},
        {"folder", "<dir>", -1},
    };
    for (const auto& c : cases) {
        TempDir dir;
        if (c.content == "<dir>") fs::create_directories(dir / "mimetype");
        else if (c.content != "<none>") WriteFile(dir / "mimetype", c.content);
        EXPECT_EQ(CheckMimetype(dir.path().string()), c.result) << c.name;
    }
}

TEST(ReadRootfilePath, TakesTheFirstRootfile) {
    auto container = [](const std::string& rootfiles) {
        return "<?xml version=\"1.0\"?><container version=\"1.0\"><rootfiles>" + rootfiles +
               "</rootfiles></container>";
    };
    struct Case {
        const char* name;
        std::string content;  // "<none>": no container file
        int result;
        const char* path;
    } cases[] = {
        {"usual", ContainerXml("OEBPS/content.opf"), 0, "OEBPS/content.opf"},
        {"root level", container("<rootfile full-path=\"content.opf\"/>"), 0, "content.opf"},
        {"two rootfiles", container("<rootfile full-path=\"a.opf\"/><rootfile full-path=\"b.opf\"/>"), 0, "a.opf"},
        {"first without full-path", container("<rootfile/><rootfile full-path=\"b.opf\"/>"), -1, ""},
        {"no rootfile", container(""), -1, ""},
        {"prefixed elements", "<c:container xmlns:c=\"x\"><c:rootfiles><c:rootfile full-path=\"a.opf\"/>"
                              "</c:rootfiles></c:container>", -1, ""},
        {"not well-formed", "<container><rootfiles><rootfile full-path=\"a.opf\">", -1, ""},
        {"leaves the folder", container("<rootfile full-path=\"../../a.opf\"/>"), -1, ""},
        {"absolute", container("<rootfile full-path=\"/etc/a.opf\"/>"), -1, ""},
        {"empty full-path", container("<rootfile full-path=\"\"/>"), -1, ""},
        {"missing", "<none>", -1, ""},
    };
    for (const auto& c : cases) {
        TempDir dir;
        if (c.content != "<none>") WriteFile(dir / "META-INF/container.xml", c.content);
        std::string path;
        EXPECT_EQ(ReadRootfilePath(dir.path().string(), path), c.result) << c.name;
        EXPECT_EQ(path, c.path) << c.name;
    }
}
