/*
 * Runs the command-line "lock" command in a scratch folder and checks its exit status, what it
 * prints, and which files it leaves behind. The fixture builds a fresh temporary directory for
 * each test and points XDG_DATA_HOME, XDG_CONFIG_HOME and TMPDIR inside it, so app folders, the
 * picture scratch folder and unpacked books all land where Names, BooksFolder and TmpPictures can
 * look. Lock adds the subcommand in front, Details supplies the required app fields, SimpleBook
 * writes a small three-chapter EPUB, and JsonValues reads fields from the --json output. Tests
 * cover rejected input, successful locks, an unreadable book, and books whose chapters cannot all
 * be encrypted.
 */
#include <gtest/gtest.h>
#include <minizip/unzip.h>

#include <map>
#include <set>

#include "platform/Image.h"
#include "store/LocalDatabase.h"
#include "support/platform/CliRunner.h"
#include "support/platform/TempDir.h"
#include "support/platform/ZipWriter.h"

using namespace vell;
using vell::test::ReadFile;
using vell::test::ScopedEnv;
using vell::test::TempDir;
using vell::test::WriteFile;
namespace fs = std::filesystem;

namespace {

using Outcome = vell::test::CliResult;

// Runs a program with an argument vector (no shell), capturing both output streams.
Outcome RunProgram(const std::vector<std::string>& argv, const fs::path& scratch) {
    // A new runner is built for every call, with scratch as its folder; the only use here is
    // running pandoc.
    return vell::test::CliRunner(scratch).RunProgram(argv);
}

// Lists only the entries directly inside folder, not those in subfolders.
std::set<std::string> Names(const fs::path& folder) {
    std::set<std::string> names;
    // A folder that does not exist gives an empty set, so the "nothing was written" checks also
    // pass when the command never created the folder.
    if (fs::exists(folder))
        for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
    return names;
}

// The values of "key": ... in a one-line JSON text whose strings hold no quotes.
std::vector<std::string> JsonValues(const std::string& json, const std::string& key) {
    std::vector<std::string> values;
    // The marker includes the colon and exactly one space, so it matches only output spaced as
    // "key": value; for key "free" the marker is "free": in quotes, followed by a space.
    std::string marker = "\"" + key + "\": ";
    // The search restarts one character after each hit, so every occurrence is returned in output
    // order, including keys repeated inside arrays of objects.
    for (auto at = json.find(marker); at != std::string::npos; at = json.find(marker, at + 1)) {
        auto start = at + marker.size();
        // A quoted value runs to the next quote character, which is why the strings must hold no
        // quotes.
        if (json[start] == '"') {
            values.push_back(json.substr(start + 1, json.find('"', start + 1) - start - 1));
        } else {
            // An unquoted value runs to the next comma or closing brace; for "free": 2} it yields
            // "2".
            values.push_back(json.substr(start, json.find_first_of(",}", start) - start));
        }
    }
    return values;
}

// Members are built in declaration order, so dir_ exists before the ScopedEnv members read its
// path in the constructor's initializer list. They are destroyed in reverse order, so the
// environment is restored before the temporary directory goes away.
class LockCommandTest : public ::testing::Test {
protected:
    LockCommandTest()
        : data_("XDG_DATA_HOME", (dir_ / "share").string()),
          config_("XDG_CONFIG_HOME", (dir_ / "config").string()),
          tmp_("TMPDIR", (dir_ / "tmp").string()) {
        // Only the TMPDIR folder is created here, which gives programs that honour TMPDIR a place
        // to write; share and config are left for the command to create.
        fs::create_directories(dir_ / "tmp");
    }

    // args is taken by value, so adding "lock" in front does not change the caller's vector.
    Outcome Lock(std::vector<std::string> args) {
        args.insert(args.begin(), "lock");
        return vell::test::CliRunner(dir_.path()).Run(args);
    }
    // The defaults are all valid. Each rejection case overrides one field so that only one
    // validation message can be triggered; user id u7 also becomes the prefix of content ids
    // checked later.
    std::vector<std::string> Details(const std::string& name = "测试应用", const std::string& price = "3.50",
                                     const std::string& presentations = "5") {
        return {"--user-id", "u7", "--name", name, "--price", price, "--presentations", presentations};
    }
    // Three chapters means --free 3 makes every chapter of this book free, which the refusal test
    // relies on.
    fs::path SimpleBook(const std::string& file, const std::string& title) {
        vell::test::EpubSpec spec;
        spec.title = title;
        spec.chapters = {"One", "Two", "Three"};
        fs::path path = dir_ / file;
        vell::test::WriteEpub(path, spec);
        return path;
    }
    // Follows from XDG_DATA_HOME, which the constructor set to dir_/share.
    fs::path BooksFolder() const { return dir_ / "share" / "vellstream" / "books"; }
    fs::path TmpPictures() const { return dir_ / "share" / "vellstream" / "tmp"; }

    TempDir dir_;
    ScopedEnv data_;
    ScopedEnv config_;
    ScopedEnv tmp_;
};

}  // namespace

// Each case must exit with status 2, name its message on stderr, print nothing on stdout, and
// leave all three scratch folders empty.
TEST_F(LockCommandTest, InvalidInputPrintsTheMessageAndWritesNothing) {
    fs::path book = SimpleBook("b.epub", "Book");
    auto image = [&](const char* name, int w, int h) {
        fs::path p = dir_ / name;
        // Pixels are RGBA, so the buffer holds w*h*4 bytes, all set to 90; for the 72×73 case that
        // is 21024 bytes.
        Image(w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w * h * 4), 90)).Save(p);
        return p.string();
    };
    // A text file passed as --picture, to trigger the load-failure message.
    WriteFile(dir_ / "note.txt", "not a picture");
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // Appends the extra options after the app details, so the first rejection reached is the one
    // the case is about.
    auto with = [&](std::vector<std::string> details, std::vector<std::string> more) {
        details.insert(details.end(), more.begin(), more.end());
        return details;
    };
    // The first case has no --book at all. Every later case supplies a book, so that only the
    // altered field fails: a name of only whitespace, a name too long, an empty price, a blank
    // presentation count, a fractional count, an emoji in the name, a price with nothing after the
    // point, a 72×73 picture, a non-picture file, --free placed before any --book, a non-numeric
    // --free, a missing --user-id, and an unknown option.
    const Case cases[] = {
        {Details(), "请添加电子书！"},
        {with(Details(" \t "), {"--book", book.string()}), "应用程序名称不能为空！"},
        {with(Details("一二三四五六七八九十一二三"), {"--book", book.string()}), "应用程序名称不能太长！"},
        {with(Details("app", ""), {"--book", book.string()}), "应用程序价格不能为空！"},
        {with(Details("app", "3", " "), {"--book", book.string()}), "应用程序赠阅次数不能为空！"},
        {with(Details("app", "3", "2.5"), {"--book", book.string()}), "赠阅次数必须为不小于0的整数！"},
        {with(Details("app\U0001F600"), {"--book", book.string()}), "应用程序名称含有不支持的字符！"},
        {with(Details("app", "3."), {"--book", book.string()}), "价格不能低于0.01元！"},
        {with(Details(), {"--picture", image("tall.png", 72, 73), "--book", book.string()}),
         "图片大小必须为72×72像素！"},
        {with(Details(), {"--picture", (dir_ / "note.txt").string(), "--book", book.string()}),
         "加载失败，格式错误或者图片可能损坏！"},
        {with(Details(), {"--free", "1", "--book", book.string()}), "--free must follow"},
        {with(Details(), {"--book", book.string(), "--free", "x"}), "--free needs a chapter count"},
        {{"--name", "a", "--price", "1", "--presentations", "1", "--book", book.string()}, "required"},
        {with(Details(), {"--book", book.string(), "--bogus", "1"}), "unknown option"},
    };
    for (const auto& c : cases) {
        // Labels any failure with the expected message, so it is clear which case broke.
        SCOPED_TRACE(c.message);
        Outcome o = Lock(c.args);
        // Status 2 marks rejected input; the tests below expect status 1 for failures that happen
        // while locking.
        EXPECT_EQ(o.status, 2);
        EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
        EXPECT_EQ(o.out, "");
        // These checks run after every case because all cases share one dir_, so a leftover from
        // any case would show up in them.
        EXPECT_TRUE(Names(BooksFolder()).empty());
        EXPECT_TRUE(Names(TmpPictures()).empty());
        EXPECT_TRUE(Names(dir_ / "tmp").empty());
    }
}

TEST_F(LockCommandTest, LocksBooksMadeByPandocAndByATestIntoACompleteAppFolder) {
    fs::path markdown = dir_ / "book.md";
    // The two leading % lines form pandoc's title block, which gives the book its title and
    // author; the three level-one headings become its chapters.
    WriteFile(markdown,
              "% 测试书\n% 作者\n\n# 第一章\n\n文本一。\n\n# Chapter Two\n\nText & more.\n\n# Three\n\nEnd.\n");
    fs::path pandocBook = dir_ / "pandoc.epub";
    Outcome made = RunProgram({"pandoc", markdown.string(), "-t", "epub2", "-o", pandocBook.string()}, dir_.path());
    // The test is skipped, not failed, on machines without pandoc.
    if (made.status != 0) GTEST_SKIP() << "pandoc is not available: " << made.err;
    fs::path simple = SimpleBook("simple.epub", "Simple, Plain");
    fs::path picture = dir_ / "icon.jpg";
    // The picture is the 72×72 size the command requires.
    ASSERT_TRUE(Image(72, 72, std::vector<std::uint8_t>(72 * 72 * 4, 120)).Save(picture));

    auto args = Details();
    // Order matters: --free 2 follows the pandoc book, so it applies to that book only. The second
    // book has no --free, and its free count is reported as 0.
    for (std::string a : {"--picture", picture.c_str(), "--book", pandocBook.c_str(), "--free", "2", "--book",
                          simple.c_str(), "--json"})
        args.push_back(a);
    Outcome o = Lock(args);
    ASSERT_EQ(o.status, 0) << o.err;

    // at(0) throws when the key is missing, which fails the test instead of reading past the end.
    std::string contentId = JsonValues(o.out, "contentId").at(0);
    fs::path folder = JsonValues(o.out, "folder").at(0);
    EXPECT_EQ(folder, BooksFolder() / contentId);
    // rfind with position 0 checks for a prefix: the content id must start with the user id and an
    // underscore.
    EXPECT_EQ(contentId.rfind("u7_", 0), 0u);
    auto files = JsonValues(o.out, "file");
    auto pictures = JsonValues(o.out, "picture");
    ASSERT_EQ(files.size(), 2u);
    ASSERT_EQ(pictures.size(), 3u);  // the app's, then one per book
    EXPECT_EQ(JsonValues(o.out, "title"), (std::vector<std::string>{"测试书", "Simple, Plain"}));
    EXPECT_EQ(JsonValues(o.out, "free"), (std::vector<std::string>{"2", "0"}));
    // A braced GUID has 38 characters, and ".png" adds 4, giving 42.
    EXPECT_EQ(pictures[0].size(), 42u) << "a braced GUID and .png";

    // Exactly what a locked app holds, and nothing left in the temporary folders.
    std::set<std::string> expected = {files[0], files[1], pictures[0], pictures[1], pictures[2], "ebooks.xml"};
    // The folder must hold exactly these six names and nothing else.
    EXPECT_EQ(Names(folder), expected);
    EXPECT_TRUE(Names(dir_ / "tmp").empty());
    EXPECT_TRUE(Names(TmpPictures()).empty());

    // The pandoc book: its first chapter is the title page its NCX lists, so two free chapters
    // are the title page and the first chapter of the text; the guide's contents page (nav.xhtml)
    // no longer adds to them.
    auto zip = vell::test::ReadZipContents(folder / files[0]);
    // rights.xml lists each chapter with a ciphertext flag: '0' for a chapter left readable, '1'
    // for an encrypted one.
    std::string rights = zip["META-INF/rights.xml"];
    for (auto [chapter, flag] : std::vector<std::pair<std::string, char>>{{"EPUB/text/title_page.xhtml", '0'},
                                                                          {"EPUB/text/ch001.xhtml", '0'},
                                                                          {"EPUB/text/ch002.xhtml", '1'},
                                                                          {"EPUB/text/ch003.xhtml", '1'}}) {
        // Builds the exact entry text, so both the flag and the path must match.
        std::string line = "ciphertext=\"" + std::string(1, flag) + "\">" + chapter + "</file>";
        EXPECT_NE(rights.find(line), std::string::npos) << line << "\n" << rights;
    }
    // The free first chapter still contains its plain heading; the encrypted second chapter does
    // not.
    EXPECT_NE(zip["EPUB/text/ch001.xhtml"].find("第一章"), std::string::npos);
    EXPECT_EQ(zip["EPUB/text/ch002.xhtml"].find("Chapter Two"), std::string::npos);

    // The store has the app; its key never reaches the terminal.
    sqlite3* db = nullptr;
    // The store is opened under the same environment the command ran with, so it reads the app the
    // command saved.
    ASSERT_EQ(OpenLocalDatabase(&db), 0);
    std::vector<DatabaseRow> rows;
    ListApps(db, "u7", rows);
    CloseLocalDatabase(db);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][kAppContentId], contentId);
    EXPECT_EQ(rows[0][kAppName], "测试应用");
    // The stored key is searched for in both output streams.
    EXPECT_EQ(o.out.find(rows[0][kAppContentKey]), std::string::npos);
    EXPECT_EQ(o.err.find(rows[0][kAppContentKey]), std::string::npos);
}

// Without --picture, the app folder gets DefaultImg.png, and the plain-text output names both the
// content id and the folder.
TEST_F(LockCommandTest, PlainOutputNamesTheIdAndFolderAndUsesTheDefaultPicture) {
    fs::path book = SimpleBook("b.epub", "Book");
    auto args = Details();
    args.insert(args.end(), {"--book", book.string()});
    Outcome o = Lock(args);
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_NE(o.out.find("ContentId: u7_"), std::string::npos) << o.out;
    ASSERT_EQ(Names(BooksFolder()).size(), 1u);
    // The size check above guarantees there is exactly one entry, so begin() is that entry.
    fs::path folder = BooksFolder() / *Names(BooksFolder()).begin();
    EXPECT_NE(o.out.find(folder.string()), std::string::npos);
    EXPECT_TRUE(Names(folder).count("DefaultImg.png"));
}

TEST_F(LockCommandTest, UnreadableBookFailsWithTheReasonAndLeavesNothing) {
    fs::path good = SimpleBook("good.epub", "Good");
    WriteFile(dir_ / "broken.epub", "this is not a zip archive");
    auto args = Details();
    // The good book comes first, so a failure on the second book must also undo the first: nothing
    // is kept.
    args.insert(args.end(), {"--book", good.string(), "--book", (dir_ / "broken.epub").string()});
    Outcome o = Lock(args);
    // Status 1, not 2: the options were valid, and the failure came while reading the book.
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("broken.epub"), std::string::npos) << o.err;
    EXPECT_TRUE(Names(BooksFolder()).empty());
    EXPECT_TRUE(Names(dir_ / "tmp").empty()) << "no unpacked book is left";
}

// A book whose chapters cannot all be kept apart is locked with the facts told; a book of
// which nothing would be encrypted is locked only when asked for.
TEST_F(LockCommandTest, TellsWhatStaysReadableAndRefusesABookWithNothingToEncrypt) {
    fs::path simple = SimpleBook("simple.epub", "Simple");
    // Three chapters in one list: anchors inside list items cannot be cut apart.
    std::string page =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>L"
        "</title></head><body><ol><li id=\"c1\">One</li><li id=\"c2\">Two</li><li id=\"c3\">Three</li></ol>"
        "<p id=\"c4\">Four</p></body></html>\n";
    std::string opf =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<package xmlns=\"http://www.idpf.org/2007/opf\" version=\"2.0\">"
        "<metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:title>Listed</dc:title></metadata><manifest>"
        "<item id=\"ncx\" href=\"toc.ncx\" media-type=\"application/x-dtbncx+xml\"/>"
        "<item id=\"p\" href=\"list.xhtml\" media-type=\"application/xhtml+xml\"/>"
        "<item id=\"q\" href=\"last.xhtml\" media-type=\"application/xhtml+xml\"/></manifest>"
        "<spine toc=\"ncx\"><itemref idref=\"p\"/><itemref idref=\"q\"/></spine></package>\n";
    std::string ncx = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ncx><navMap>";
    int n = 0;
    // Produces navPoints n1 to n4, labelled C1 to C4. The first three point at anchors in
    // list.xhtml, and the last points at all of last.xhtml.
    for (std::string src : {"list.xhtml#c1", "list.xhtml#c2", "list.xhtml#c3", "last.xhtml"}) {
        const std::string number = std::to_string(++n);
        ncx += "<navPoint id=\"n" + number + "\"><navLabel><text>C" + number + "</text></navLabel><content src=\"" +
               src + "\"/></navPoint>";
    }
    ncx += "</navMap></ncx>\n";
    fs::path listed = dir_ / "listed.epub";
    // Both content documents are given the same page. Only the navigation splits them into four
    // chapters.
    vell::test::WriteZip(listed, {{"mimetype", "application/epub+zip", true},
                                  {"META-INF/container.xml", vell::test::ContainerXml("OEBPS/content.opf")},
                                  {"OEBPS/content.opf", opf},
                                  {"OEBPS/toc.ncx", ncx},
                                  {"OEBPS/list.xhtml", page},
                                  {"OEBPS/last.xhtml", page}});

    auto with = [&](std::vector<std::string> more) {
        auto args = Details();
        args.insert(args.end(), more.begin(), more.end());
        return args;
    };
    // Asking for one free chapter makes chapters 2 and 3 readable too, because they share the
    // list. That gives 3 readable chapters, 2 unseparable, and 1 encrypted (the fourth).
    Outcome o = Lock(with({"--book", listed.string(), "--free", "1", "--json"}));
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_NE(o.err.find("book 1 \"Listed\": chapter 2 cannot be separated from the chapters before it; after "
                         "locking 3 chapters will be free (also chapters 2, 3)"),
              std::string::npos)
        << o.err;
    EXPECT_EQ(JsonValues(o.out, "readable"), std::vector<std::string>{"3"});
    EXPECT_EQ(JsonValues(o.out, "unseparable"), std::vector<std::string>{"2"});
    EXPECT_EQ(JsonValues(o.out, "encrypted"), std::vector<std::string>{"1"});
    EXPECT_NE(o.out.find("\"readableUnchosen\": [2, 3]"), std::string::npos) << o.out;

    const std::size_t before = Names(BooksFolder()).size();
    // Both runs are refused. The first frees all 3 chapters of the simple book. The second frees
    // all 4 chapters of the listed book, even though the simple book in the same run would still
    // be encrypted. Neither run may add an app folder or leave unpacked files.
    for (const auto& args : {with({"--book", simple.string(), "--free", "3"}),
                             with({"--book", simple.string(), "--book", listed.string(), "--free", "4", "--json"})}) {
        o = Lock(args);
        EXPECT_EQ(o.status, 1);
        EXPECT_NE(o.err.find("every chapter would be free, nothing would be encrypted (--allow-all-free locks it "
                             "anyway)"),
                  std::string::npos)
            << o.err;
        EXPECT_EQ(Names(BooksFolder()).size(), before);
        EXPECT_TRUE(Names(dir_ / "tmp").empty());
    }
    // --allow-all-free lets the run lock a book with every chapter free, reporting 0 encrypted
    // chapters.
    o = Lock(with({"--book", simple.string(), "--free", "3", "--allow-all-free", "--json"}));
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(JsonValues(o.out, "encrypted"), std::vector<std::string>{"0"});
}
