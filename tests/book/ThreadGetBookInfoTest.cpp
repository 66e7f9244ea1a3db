/*
 * Tests for ThreadGetBookInfo, which reads a list of EPUB paths and unpacks, checks and repairs
 * each book. TaskRun drives one task on this thread's message loop: RecordingPrompt captures every
 * box the task asks for, and Owner ends the loop when WM_BOOKINFO_DONE arrives. The BookTaskTest
 * fixture writes zipped books into a temporary folder and points TMPDIR at its "tmp" subfolder, so
 * tests can check that nothing is left behind there. The cases cover the cover repair done by
 * ModifyOpfFile and AddCoverIfNeeded, which failures reach boxes, diagnostics and the log, refused
 * unpacks, stops and cancels, and whether books read together report in path order.
 */
#include "book/ThreadGetBookInfo.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <iostream>
#include <mutex>
#include <optional>
#include <sstream>

#include "BookFixtures.h"
#include "UnpackFixtures.h"
#include "app/DiagnosticLog.h"
#include "app/MessageNumbers.h"
#include "app/MessagePrompt.h"
#include "book/EpubContainer.h"
#include "platform/FileSystem.h"
#include "platform/Folders.h"
#include "platform/Image.h"
#include "platform/MessageQueue.h"
#include "support/TempDir.h"
#include "support/ZipWriter.h"

using namespace vell;
using namespace vell::test;
namespace fs = std::filesystem;

namespace {

// Accepts every box without showing anything. Each call is recorded under the mutex as
// "caption|text|type", and the optional hook runs before Show returns, so a test can act while a
// box is up.
class RecordingPrompt : public MessagePrompt {
public:
    MsgBoxResult Show(const std::string& text, const std::string& caption, MsgBoxType type) override {
        std::lock_guard lock(m);
        // This is the format the tests compare against, e.g. "错误信息|<book path>\n电子书文件可能损坏！|0".
        boxes.push_back(caption + "|" + text + "|" + std::to_string(type));
        if (onShow) onShow(text);
        // Every box is answered OK, so the task never sees any other choice.
        return MSGBOX_OK;
    }
    std::mutex m;
    // Kept in call order, so comparing whole vectors also checks the order in which boxes were
    // asked for.
    std::vector<std::string> boxes;
    std::function<void(const std::string&)> onShow;  // runs while the box is up
};

// Receives what the task posts to its window handle. Each message and its wParam is kept. On
// WM_BOOKINFO_DONE it posts quit, which is what makes TaskRun's RunMessageLoop return.
class Owner : public MessageTarget {
public:
    std::vector<std::pair<UINT, WPARAM>> messages;
    LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM) override {
        messages.push_back({message, wParam});
        if (message == WM_BOOKINFO_DONE) PostQuitMessage(0);
        return 0;
    }
};

// Runs one task over the paths on this thread's loop, as the book list window would.
struct TaskRun {
    RecordingPrompt prompt;
    std::ostringstream diagnostics;
    Owner owner;
    // Held beyond the loop so tests can read its Records, Outcomes and folders after completion.
    std::unique_ptr<ThreadGetBookInfo> task;
    // With `defaultDiagnostics` the task writes its lines where it does when given no stream.
    explicit TaskRun(const std::vector<std::string>& paths, bool defaultDiagnostics = false,
                     std::function<void(const std::string&)> onBox = {}) {
        // The hook is set before Start, so it is already in place for the first box.
        prompt.onShow = std::move(onBox);
        // Drops any quit left from an earlier run on this thread, which would otherwise end the
        // loop before this task reports.
        MessageQueue::ForThisThread()->ClearQuit();
        // Gives the task a handle that routes its posted messages to `owner`.
        HWND h = RegisterWindowHandle(&owner);
        // Passing nullptr as the stream makes the task use its default output, which
        // DiagnosticsGoToStandardErrorByDefault shows is standard error.
        task = std::make_unique<ThreadGetBookInfo>(h, nullptr, &prompt, defaultDiagnostics ? nullptr : &diagnostics);
        task->SetBookPaths(paths);
        // Start returns 0 when the task has started.
        EXPECT_EQ(task->Start(), 0);
        // Blocks until Owner sees WM_BOOKINFO_DONE and posts quit.
        RunMessageLoop();
        // The quit is cleared again and the handle released, so a later TaskRun in the same test
        // starts clean.
        MessageQueue::ForThisThread()->ClearQuit();
        UnregisterWindowHandle(h);
    }
};


// A tiny picture written through Image and read back as file bytes, so it is a file the same Image
// class can load. The TempDir goes away on return, but the bytes are kept.
std::string PngBytes() {
    TempDir d;
    Image img(2, 2, std::vector<std::uint8_t>(16, 200));
    img.Save(d / "x.png");
    return ReadFile(d / "x.png");
}

// A book whose package already declares everything the repair would add.
OpfParts FullyDeclared() {
    OpfParts p;
    p.metadata += "<meta name=\"cover\" content=\"cover-image\"/>";
    p.manifest += "<item id=\"cover-image\" href=\"images/c.png\" media-type=\"image/png\"/>"
                  "<item id=\"cover\" href=\"cover.xhtml\" media-type=\"application/xhtml+xml\"/>"
                  "<item id=\"ch1\" href=\"ch1.xhtml\" media-type=\"application/xhtml+xml\"/>";
    // A guide that holds only a table-of-contents reference counts as fully declared: RepairCases
    // shows such a package is not rewritten to add a cover reference.
    p.guide = "<guide><reference type=\"toc\" title=\"Contents\" href=\"toc.xhtml\"/></guide>";
    return p;
}

class BookTaskTest : public ::testing::Test {
protected:
    TempDir dir;
    // Declared after `dir`, so the path exists as a string when the variable is set. SetUp then
    // creates the folder itself.
    ScopedEnv env{"TMPDIR", (dir / "tmp").string()};
    void SetUp() override { fs::create_directories(dir / "tmp"); }

    // A book of the given title that reads well.
    std::string Titled(const std::string& name, const std::string& title, std::vector<ZipEntry> extra = {}) {
        // The title goes into the package metadata, and the rest of the book comes from Book.
        OpfParts parts;
        parts.metadata = "<dc:title>" + title + "</dc:title>";
        return Book(name, parts, std::move(extra));
    }

    // Always writes four entries first: mimetype, a container naming `opfPath`, the package, and
    // an NCX with chapters "One" and "Two". The NCX sits in the package's folder, and any `extra`
    // entries follow.
    std::string Book(const std::string& name, const OpfParts& parts, std::vector<ZipEntry> extra = {},
                     const std::string& opfPath = "OEBPS/content.opf") {
        // "OEBPS/content.opf" gives the prefix "OEBPS/". "content.opf" has an empty parent, so its
        // prefix is "" rather than "/".
        std::string base = fs::path(opfPath).parent_path().string();
        std::string prefix = base.empty() ? "" : base + "/";
        std::vector<ZipEntry> entries = {{"mimetype", "application/epub+zip", true},
                                         {"META-INF/container.xml", ContainerXml(opfPath)},
                                         {opfPath, MakeOpf(parts)},
                                         {prefix + "toc.ncx", MakeNcx({{"ch1.xhtml", "One"}, {"ch2.xhtml", "Two"}})}};
        for (auto& e : extra) entries.push_back(e);
        fs::path path = dir / name;
        WriteZip(path, entries);
        return path.string();
    }
};

}  // namespace

// A package with no cover declarations gets the default picture and cover page beside it, a
// rewritten package and a cover guide entry. The record's title, size and chapter labels still
// come from the book.
TEST_F(BookTaskTest, BookWithoutCoverGetsTheDeclarationsAndFiles) {
    TaskRun run({Book("plain.epub", OpfParts{})});
    ASSERT_TRUE(run.task->Success());
    ASSERT_EQ(run.task->Records().size(), 1u);
    const std::string folder = run.task->UnpackFolders()[0];
    EXPECT_EQ(run.task->RootfilePaths()[0], "OEBPS/content.opf");
    const BookInfo& info = run.task->Records()[0];
    EXPECT_EQ(info[kBookCover], folder + "/OEBPS/cover.jpg");
    EXPECT_EQ(info[kBookTitle], "Title");
    // The size field is the size of the zipped file on disk, written as decimal text.
    EXPECT_EQ(info[kBookSize], std::to_string(fs::file_size(dir / "plain.epub")));
    // Fields from kBookFirstChapter on are the NCX labels, in NCX order.
    EXPECT_EQ(std::vector<std::string>(info.begin() + kBookFirstChapter, info.end()),
              (std::vector<std::string>{"One", "Two"}));

    EXPECT_TRUE(Image::Load(folder + "/OEBPS/cover.jpg"));
    EXPECT_EQ(ReadFile(folder + "/OEBPS/cover.jpg"), ReadFile(BinaryFolder() / "Resource/defaultCover.jpg"));
    EXPECT_EQ(ReadFile(folder + "/OEBPS/cover.xhtml"), ReadFile(BinaryFolder() / "Resource/cover.xhtml"));
    // Only cover.xhtml is added as the cover page.
    EXPECT_FALSE(fs::exists(folder + "/OEBPS/coverpage.html"));

    // TinyXML's layout: one element per line, four blanks per level, attributes in order.
    const std::string opf = ReadFile(folder + "/OEBPS/content.opf");
    EXPECT_NE(opf.find("\n        <meta content=\"cover-image\" name=\"cover\" />\n    </metadata>"), std::string::npos)
        << opf;
    EXPECT_NE(opf.find("\n        <item id=\"cover-image\" media-type=\"image/jpeg\" href=\"cover.jpg\" />\n"
                       "        <item id=\"cover\" media-type=\"application/xhtml+xml\" href=\"cover.xhtml\" />\n"
                       "    </manifest>"),
              std::string::npos)
        << opf;
    // The guide names the cover page the repair added.
    EXPECT_NE(opf.find("    <guide>\n        <reference type=\"cover\" title=\"封面\" href=\"cover.xhtml\" />\n"
                       "    </guide>\n</package>"),
              std::string::npos)
        << opf;
    // Nothing joins the spine.
    EXPECT_EQ(opf.find("idref=\"cover"), std::string::npos);
    // The repair is silent: no box and no diagnostic line.
    EXPECT_TRUE(run.prompt.boxes.empty());
    EXPECT_EQ(run.diagnostics.str(), "");
}

TEST_F(BookTaskTest, CoverFilesLandBesideThePackage) {
    // The package at the root, one level down and three levels down. The cover files always land
    // in the package's folder, and the record points there.
    for (const std::string opfPath : {"content.opf", "OEBPS/content.opf", "a/b/c/content.opf"}) {
        std::string base = fs::path(opfPath).parent_path().string();
        std::string prefix = base.empty() ? "" : base + "/";
        TaskRun run({Book("book.epub", OpfParts{}, {}, opfPath)});
        ASSERT_EQ(run.task->Records().size(), 1u) << opfPath;
        const std::string folder = run.task->UnpackFolders()[0];
        EXPECT_EQ(run.task->Records()[0][kBookCover], folder + "/" + prefix + "cover.jpg") << opfPath;
        EXPECT_TRUE(fs::is_regular_file(folder + "/" + prefix + "cover.jpg")) << opfPath;
        EXPECT_TRUE(fs::is_regular_file(folder + "/" + prefix + "cover.xhtml")) << opfPath;
    }
}

// When the package already declares a valid cover, the package, the picture and the cover page
// keep their bytes, no default picture is written, and the record names the book's own picture.
TEST_F(BookTaskTest, FullyDeclaredBookIsLeftByteForByte) {
    const std::string png = PngBytes();
    TaskRun run({Book("full.epub", FullyDeclared(), {{"OEBPS/images/c.png", png}, {"OEBPS/cover.xhtml", "<html/>"}})});
    ASSERT_TRUE(run.task->Success());
    const std::string folder = run.task->UnpackFolders()[0];
    EXPECT_EQ(ReadFile(folder + "/OEBPS/content.opf"), MakeOpf(FullyDeclared()));
    EXPECT_EQ(ReadFile(folder + "/OEBPS/images/c.png"), png);
    EXPECT_EQ(ReadFile(folder + "/OEBPS/cover.xhtml"), "<html/>");
    EXPECT_FALSE(fs::exists(folder + "/OEBPS/cover.jpg"));
    EXPECT_EQ(run.task->Records()[0][kBookCover], folder + "/OEBPS/images/c.png");
}

// Each case builds "case.epub" from a package and extra files and runs it alone. It then checks
// whether the package was rewritten, which texts it holds, where a default cover was copied, and
// that the book's own cover file stays.
TEST_F(BookTaskTest, RepairCases) {
    const std::string png = PngBytes();
    const std::string defaultCover = ReadFile(BinaryFolder() / "Resource/defaultCover.jpg");
    struct Case {
        const char* name;
        OpfParts parts;
        std::vector<ZipEntry> extra;
        bool rewritten;
        std::vector<std::string> present;  // texts the saved package holds
        std::vector<std::string> absent;   // texts it does not hold
        std::string defaultCoverAt;        // where the default cover must lie, if anywhere
        std::string outsideHref = "";      // a cover href, from the package folder, leaving the book
    };
    auto full = FullyDeclared();
    auto change = [&](std::function<void(OpfParts&)> f) {
        OpfParts p = FullyDeclared();
        f(p);
        return p;
    };
    std::vector<ZipEntry> files = {{"OEBPS/images/c.png", png}, {"OEBPS/cover.xhtml", "<html/>"}};
    // A PNG header announcing 5000 x 5000 pixels, without the pixels.
    const std::string hugePng = std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\x13\x88\0\0\x13\x88\x08\x06\0\0\0", 29) +
                                "\x12\x34\x56\x78";
    // Field order: name, parts, extra, rewritten, present, absent, defaultCoverAt, outsideHref.
    // "rewritten" means the saved package differs from what MakeOpf made of the parts.
    std::vector<Case> cases = {
        {"guide with a table-of-contents reference only", full, files, false, {}, {"type=\"cover\""}, ""},
        {"no guide", change([](OpfParts& p) { p.guide = ""; }), files, true,
         {"<reference type=\"cover\" title=\"封面\" href=\"cover.xhtml\" />"}, {}, ""},
        {"empty guide", change([](OpfParts& p) { p.guide = "<guide/>"; }), files, true,
         {"<reference type=\"cover\""}, {}, ""},
        {"no meta", change([](OpfParts& p) { p.metadata = "<dc:title>T</dc:title>"; }), files, true,
         {"<meta content=\"cover-image\" name=\"cover\" />"}, {}, ""},
        {"other meta is enough", change([](OpfParts& p) {
             p.metadata = "<dc:title>T</dc:title><meta name=\"x\" content=\"y\"/>";
         }),
         files, false, {}, {"name=\"cover\""}, ""},
        {"cover image missing: default copied, package unchanged", full, {{"OEBPS/cover.xhtml", "<html/>"}}, false,
         {}, {}, "OEBPS/images/c.png"},
        // A file of the book is never overwritten, even one that cannot be shown.
        {"cover image not an image", full, {{"OEBPS/images/c.png", "not a picture"}, {"OEBPS/cover.xhtml", "x"}},
         false, {}, {}, ""},
        {"picture too large to decode is judged by its header", full,
         {{"OEBPS/images/c.png", hugePng}, {"OEBPS/cover.xhtml", "x"}}, false, {}, {}, ""},
        {"cover image empty", full, {{"OEBPS/images/c.png", ""}, {"OEBPS/cover.xhtml", "x"}}, false, {}, {},
         "OEBPS/images/c.png"},
        {"no cover page item", change([](OpfParts& p) {
             p.manifest = OpfParts{}.manifest + "<item id=\"cover-image\" href=\"images/c.png\"/>";
         }),
         // The book's own undeclared cover.xhtml is not overwritten: the added page takes a free name.
         files, true, {"<item id=\"cover\" media-type=\"application/xhtml+xml\" href=\"cover-1.xhtml\" />"},
         {"href=\"cover.jpg\""}, ""},
        {"last cover item counts", change([](OpfParts& p) {
             p.manifest += "<item id=\"cover-image\" href=\"other.jpg\"/>";
         }),
         files, false, {}, {}, "OEBPS/other.jpg"},
        {"cover image outside the book is not written", change([](OpfParts& p) {
             p.manifest = OpfParts{}.manifest +
                          "<item id=\"cover-image\" href=\"../../outside.jpg\"/><item id=\"cover\" href=\"cover.xhtml\"/>";
         }),
         files, false, {}, {}, "", "../../outside.jpg"},
    };
    for (const auto& c : cases) {
        // The same name is used in every case. The folder of the previous case was removed below,
        // so only the book file persists between cases.
        std::string book = Book(std::string("case.epub"), c.parts, c.extra);
        TaskRun run({book});
        ASSERT_EQ(run.task->UnpackFolders().size(), 1u) << c.name;
        const std::string folder = run.task->UnpackFolders()[0];
        std::string opf = ReadFile(folder + "/OEBPS/content.opf");
        // A package that needs no change must keep its exact bytes, not just equivalent XML.
        EXPECT_EQ(opf != MakeOpf(c.parts), c.rewritten) << c.name;
        for (const auto& t : c.present) EXPECT_NE(opf.find(t), std::string::npos) << c.name << "\n" << opf;
        for (const auto& t : c.absent) EXPECT_EQ(opf.find(t), std::string::npos) << c.name << "\n" << opf;
        // A declared name ending in .png gets the default picture converted to PNG. Any other name
        // gets the default JPEG byte for byte.
        if (!c.defaultCoverAt.empty() && fs::path(c.defaultCoverAt).extension() == ".png") {
            // The default picture in the format the declared name asks for.
            EXPECT_EQ(ReadFile(folder + "/" + c.defaultCoverAt).substr(0, 4), "\x89PNG") << c.name;
            EXPECT_TRUE(Image::Load(folder + "/" + c.defaultCoverAt)) << c.name;
        } else if (!c.defaultCoverAt.empty()) {
            EXPECT_EQ(ReadFile(folder + "/" + c.defaultCoverAt), defaultCover) << c.name;
        }
        // When no default copy is expected and the book supplied its own c.png, that file must
        // keep its bytes, even when it is not a usable picture.
        if (c.defaultCoverAt.empty() && !c.extra.empty() && c.extra[0].name == "OEBPS/images/c.png") {
            EXPECT_EQ(ReadFile(folder + "/OEBPS/images/c.png"), c.extra[0].data) << c.name;
        }
        if (!c.outsideHref.empty()) {
            // Where the copy would really land: the href taken from the package's own folder.
            fs::path landing = (fs::path(folder) / "OEBPS" / c.outsideHref).lexically_normal();
            // Confirms the href really leaves the unpack folder, so the checks below test the
            // refusal and not a harmless path.
            EXPECT_FALSE(PathInside(folder, "OEBPS/" + c.outsideHref)) << c.name;
            // The landing folder exists, so the missing file shows the copy was refused rather
            // than that it had nowhere to go.
            EXPECT_TRUE(fs::is_directory(landing.parent_path())) << c.name << ": " << landing;
            EXPECT_FALSE(fs::exists(landing)) << c.name << ": " << landing;
        }
        // Nothing of the book lies anywhere but in its unpack folder.
        fs::remove_all(folder);
        // With the unpack folder removed, the book file is the only file left under the fixture's
        // folder, including "tmp".
        EXPECT_EQ(FilesBelow(dir.path()), std::vector<std::string>{"case.epub"}) << c.name;
    }
}

// A damaged book between two good ones is skipped: two records, folders and rootfile paths, one
// damaged-book box and one completion message. Outcomes still has three entries, and the damaged
// one has a non-empty folder name even though it failed.
TEST_F(BookTaskTest, SecondOfThreeDamaged) {
    std::string first = Book("first.epub", OpfParts{});
    fs::path damaged = dir / "damaged.epub";
    WriteFile(damaged, "PK\x03\x04 not really");
    OpfParts third;
    third.metadata = "<dc:title>Third</dc:title>";
    std::string thirdPath = Book("third.epub", third);

    TaskRun run({first, damaged.string(), thirdPath});
    EXPECT_FALSE(run.task->Success());
    ASSERT_EQ(run.task->Records().size(), 2u);
    EXPECT_EQ(run.task->Records()[0][kBookTitle], "Title");
    EXPECT_EQ(run.task->Records()[1][kBookTitle], "Third");
    EXPECT_EQ(run.task->UnpackFolders().size(), 2u);
    EXPECT_EQ(run.task->RootfilePaths().size(), 2u);
    EXPECT_EQ(run.prompt.boxes, std::vector<std::string>{"错误信息|" + damaged.string() + "\n电子书文件可能损坏！|0"});
    ASSERT_EQ(run.owner.messages.size(), 1u);
    EXPECT_EQ(run.owner.messages[0].first, static_cast<UINT>(WM_BOOKINFO_DONE));
    // The completion message carries the task's own address as its wParam.
    EXPECT_EQ(run.owner.messages[0].second, reinterpret_cast<WPARAM>(run.task.get()));
    ASSERT_EQ(run.task->Outcomes().size(), 3u);
    EXPECT_FALSE(run.task->Outcomes()[1].ok);
    EXPECT_FALSE(run.task->Outcomes()[1].unpackFolder.empty());
}

// Each case writes one book and checks success, record count, the exact diagnostic text and at
// most one box. A wrong or missing mimetype is only reported; every other case fails with the
// damaged-book box.
TEST_F(BookTaskTest, FailureOutcomes) {
    struct Case {
        const char* name;
        std::vector<ZipEntry> entries;
        bool ok;
        std::string diagnostics;
        std::string box;  // the text of the one box, if any
    };
    std::string opf = MakeOpf(OpfParts{});
    std::string ncx = MakeNcx({{"ch1.xhtml", "One"}});
    std::vector<Case> cases = {
        {"mimetype wrong: still read",
         {{"mimetype", "application/zip", true}, {"META-INF/container.xml", ContainerXml("content.opf")},
          {"content.opf", opf}, {"toc.ncx", ncx}},
         true, "Invalid mimetype.\n", ""},
        {"mimetype missing: still read",
         {{"META-INF/container.xml", ContainerXml("content.opf")}, {"content.opf", opf}, {"toc.ncx", ncx}},
         true, "Invalid mimetype.\n", ""},
        {"no container",
         {{"mimetype", "application/epub+zip", true}, {"content.opf", opf}, {"toc.ncx", ncx}},
         false, "Cannot get the path of root file.\nCannot get the Info about the book.\n", "电子书文件可能损坏！"},
        {"manifest names a missing NCX",
         {{"mimetype", "application/epub+zip", true}, {"META-INF/container.xml", ContainerXml("content.opf")},
          {"content.opf", opf}},
         false, "Cannot get the Info about the book.\n", "电子书文件可能损坏！"},
        {"empty full-path: the path was read, the package cannot be",
         {{"mimetype", "application/epub+zip", true}, {"META-INF/container.xml", ContainerXml("")},
          {"content.opf", opf}, {"toc.ncx", ncx}},
         false, "Cannot get the Info about the book.\n", "电子书文件可能损坏！"},
        {"package not well-formed",
         {{"mimetype", "application/epub+zip", true}, {"META-INF/container.xml", ContainerXml("content.opf")},
          {"content.opf", "<package><manifest>"}, {"toc.ncx", ncx}},
         false, "Cannot get the Info about the book.\n", "电子书文件可能损坏！"},
    };
    for (const auto& c : cases) {
        fs::path book = dir / "book.epub";
        // The previous case's book is removed first, so the zip is written into an empty slot.
        fs::remove(book);
        WriteZip(book, c.entries);
        TaskRun run({book.string()});
        EXPECT_EQ(run.task->Success(), c.ok) << c.name;
        EXPECT_EQ(run.task->Records().size(), c.ok ? 1u : 0u) << c.name;
        EXPECT_EQ(run.diagnostics.str(), c.diagnostics) << c.name;
        EXPECT_EQ(run.prompt.boxes.size(), c.box.empty() ? 0u : 1u) << c.name;
        if (!c.box.empty() && !run.prompt.boxes.empty()) {
            EXPECT_EQ(run.prompt.boxes[0], "错误信息|" + c.box + "|0") << c.name;
        }
        EXPECT_EQ(run.owner.messages.size(), 1u) << c.name;
    }
}

// An empty path list still succeeds and still posts exactly one completion message.
TEST_F(BookTaskTest, NoBooksStillCompletes) {
    TaskRun run({});
    EXPECT_TRUE(run.task->Success());
    EXPECT_EQ(run.owner.messages.size(), 1u);
}

TEST_F(BookTaskTest, ReportsGoToTheLog) {
    const fs::path log = dir / "log" / "Vellstream.log";
    fs::create_directories(log.parent_path());
    DiagnosticLog::Close();
    DiagnosticLog::SetPath(log);
    // Threshold 0 lets every report through. Raising it back to 1 and closing the log below
    // flushes the file before it is read.
    DiagnosticLog::SetThreshold(0);
    {
        // No resources: both copies fail, the declarations are written all the same.
        fs::create_directories(dir / "noresources");
        // Pointing the resource folder at an empty folder makes both default copies fail, while
        // the package edit still goes through.
        ScopedEnv resources("VELLSTREAM_RESOURCES", (dir / "noresources").string());
        TaskRun run({Book("plain.epub", OpfParts{})});
        std::string opf = ReadFile(run.task->UnpackFolders()[0] + "/OEBPS/content.opf");
        EXPECT_NE(opf.find("href=\"cover.jpg\""), std::string::npos);
        EXPECT_NE(opf.find("href=\"cover.xhtml\""), std::string::npos);
    }
    // A folder with no container gives the "cannot locate the package" report.
    EXPECT_FALSE(ThreadGetBookInfo::AddCoverIfNeeded((dir / "nothing-here").string()));
    {
        // A container pointing at a broken package.
        WriteFile(dir / "broken/META-INF/container.xml", ContainerXml("content.opf"));
        WriteFile(dir / "broken/content.opf", "<package>");
        // A readable container naming a package that is not well-formed gives the "could not
        // modify" report instead.
        EXPECT_FALSE(ThreadGetBookInfo::AddCoverIfNeeded((dir / "broken").string()));
    }
    DiagnosticLog::SetThreshold(1);
    DiagnosticLog::Close();
    std::string text = ReadFile(log);
    for (const char* expected :
         {"func: ThreadGetBookInfo::ModifyOpfFile, line: ", ", 复制默认封面失败！\r\n", ", 复制默认cover.xhtml失败！\r\n",
          "func: ThreadGetBookInfo::AddCoverIfNeeded, line: ", ", 无法解析出opf文件的位置\r\n", ", 修改opf文件失败\r\n"}) {
        EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
    }
}

// ModifyOpfFile returns false only when the document cannot be loaded or has no package element. A
// bare "<package/>" still succeeds.
TEST(ModifyOpfFile, FailsOnlyForUnreadableDocuments) {
    struct Case {
        const char* name;
        std::string content;  // "<none>": no file
        bool result;
    } cases[] = {
        {"missing", "<none>", false},
        {"not well-formed", "<package><guide>", false},
        {"no package element", "<other/>", false},
        {"package without manifest or metadata", "<package/>", true},
    };
    for (const auto& c : cases) {
        TempDir dir;
        if (c.content != "<none>") WriteFile(dir / "content.opf", c.content);
        EXPECT_EQ(ThreadGetBookInfo::ModifyOpfFile((dir / "content.opf").string()), c.result) << c.name;
    }
}

// Each refusal shows its own box text after the book path, puts its reason in the outcome, removes
// the unpack folder it created and writes no diagnostic line.
TEST_F(BookTaskTest, RefusedUnpacksReachThePublisherWithTheirOwnText) {
    const std::string text = TextLike(300000);
    const RawEntry mimetype = RawEntry::Honest("mimetype", "application/epub+zip", false);
    struct Case {
        const char* name;
        std::vector<RawEntry> entries;
        std::uint64_t maxBook;
        std::optional<std::uint64_t> diskCapacity;
        std::string box;      // after the book path and a line break
        std::string errorHas;
    };
    // kBig is 2 GiB, far above every book here, so only the intended limit can refuse.
    const std::uint64_t kBig = 2ULL << 30;
    // An empty optional means no FakeDisk, so the real disk answers.
    const std::optional<std::uint64_t> kRealDisk;
    std::vector<Case> cases = {
        {"entry past its header", {mimetype, RawEntry{"a.xhtml", Deflate(text), Z_DEFLATED, 1000, Crc(text)}}, kBig,
         kRealDisk, "电子书文件中有内容超出了它记录的大小，文件可能损坏或被篡改！",
         "cannot unpack the book: the entry \"a.xhtml\" inflates to more than the 1000 bytes"},
        {"bomb", {mimetype, RawEntry::Honest("zeros", std::string(1 << 20, '\0'))}, kBig, kRealDisk,
         "电子书文件中有内容的压缩比超过1000:1，疑似恶意文件，已拒绝解压！", "(more than 1000:1)"},
        {"larger than max_book_bytes in megabytes", {mimetype, RawEntry::Honest("t", TextLike(3 << 20))}, 2 << 20,
         kRealDisk, "电子书解压后超过允许的大小（2MB），无法处理！", "more than max_book_bytes (2097152)"},
        {"larger than max_book_bytes in bytes", {mimetype, RawEntry::Honest("t", text)}, 100000, kRealDisk,
         "电子书解压后超过允许的大小（100000字节），无法处理！", "more than max_book_bytes (100000)"},
        {"no room on the disk", {mimetype, RawEntry::Honest("t", text)}, kBig, 100000,
         "临时文件夹所在磁盘的剩余空间不足，无法解压电子书！", "has only 100000 to spare"},
        // The zip library's own errors keep the damaged-book text.
        {"entry shorter than its header", {mimetype, RawEntry{"s", "0123456789", 0, 60000, 0}}, kBig, kRealDisk,
         "电子书文件可能损坏！", "cannot unpack the book (zip error -103)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StopRequestScope noStop;
        // Sets max_book_bytes for this case only.
        ScopedSettings settings(WithMaxBookBytes(c.maxBook));
        fs::path book = dir / "refused.epub";
        fs::remove(book);
        WriteRawZip(book, c.entries);
        std::optional<FakeDisk> disk;
        // Makes the temporary folder's disk report `diskCapacity` bytes to spare.
        if (c.diskCapacity) disk.emplace(ProcessTempFolder(), *c.diskCapacity);
        TaskRun run({book.string()});
        EXPECT_FALSE(run.task->Success());
        EXPECT_TRUE(run.task->Records().empty());
        // The box text is the book path, a line break, then the case's message.
        EXPECT_EQ(run.prompt.boxes, std::vector<std::string>{"错误信息|" + book.string() + "\n" + c.box + "|0"});
        ASSERT_EQ(run.task->Outcomes().size(), 1u);
        const auto& outcome = run.task->Outcomes()[0];
        EXPECT_NE(outcome.error.find(c.errorHas), std::string::npos) << outcome.error;
        EXPECT_FALSE(outcome.unpackFolder.empty());
        // The folder was named in the outcome, but it no longer exists.
        EXPECT_FALSE(fs::exists(outcome.unpackFolder));
        EXPECT_EQ(run.diagnostics.str(), "");
        EXPECT_EQ(run.owner.messages.size(), 1u);
    }
}

TEST_F(BookTaskTest, AStopRequestEndsTheTaskWithoutBoxes) {
    std::vector<ZipEntry> chapters;
    for (int i = 0; i < 4; ++i) chapters.push_back({"OEBPS/ch" + std::to_string(i) + ".xhtml", TextLike(20000, i)});
    std::string first = Book("first.epub", OpfParts{}, chapters);
    std::string second = Book("second.epub", OpfParts{}, chapters);
    struct Case {
        const char* name;
        int stopAtLook;  // 0: before the task starts; else at that look at the disk (two per book, then one per entry)
        std::string firstError;
    } cases[] = {
        {"before the task starts", 0, "not read: stopped at the user's request"},
        {"while the first book unpacks", 5, "cannot unpack the book: stopped at the user's request"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StopRequestScope noStop;
        // 1 GiB of fake space, so space is never the reason to stop. StopAt arranges the stop at
        // the given look and records in writtenAtStop the bytes written by then.
        FakeDisk disk(ProcessTempFolder(), 1ULL << 30);
        std::uint64_t writtenAtStop = 0;
        disk.StopAt(c.stopAtLook, writtenAtStop);
        // A look of 0 means the stop is already requested when the task starts.
        if (c.stopAtLook == 0) RequestStop();
        TaskRun run({first, second});
        EXPECT_FALSE(run.task->Success());
        EXPECT_TRUE(run.task->Records().empty());
        EXPECT_TRUE(run.prompt.boxes.empty());
        ASSERT_EQ(run.task->Outcomes().size(), 2u);
        EXPECT_EQ(run.task->Outcomes()[0].error, c.firstError);
        EXPECT_EQ(run.task->Outcomes()[1].error, "not read: stopped at the user's request");
        // Bytes are written only when the stop comes during an unpack, not before the first book.
        EXPECT_EQ(writtenAtStop > 0, c.stopAtLook > 0);
        // Every partly unpacked folder is removed, leaving the temporary folder empty.
        EXPECT_TRUE(FilesBelow(dir / "tmp").empty());
        EXPECT_EQ(run.owner.messages.size(), 1u);
    }
}

TEST_F(BookTaskTest, DiagnosticsGoToStandardErrorByDefault) {
    WriteZip(dir / "odd.epub", {{"mimetype", "application/zip", true},
                                {"META-INF/container.xml", ContainerXml("content.opf")},
                                {"content.opf", MakeOpf(OpfParts{})},
                                {"toc.ncx", MakeNcx({{"ch1.xhtml", "One"}})}});
    // cout and cerr are pointed at string buffers for the duration. The old buffers are put back
    // before any assertion that prints.
    std::ostringstream out, err;
    std::streambuf* oldOut = std::cout.rdbuf(out.rdbuf());
    std::streambuf* oldErr = std::cerr.rdbuf(err.rdbuf());
    {
        // TaskRun is destroyed at the end of the block, before the streams are restored.
        TaskRun run({(dir / "odd.epub").string()}, true);
        EXPECT_TRUE(run.task->Success());
    }
    std::cout.rdbuf(oldOut);
    std::cerr.rdbuf(oldErr);
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(err.str(), "Invalid mimetype.\n");
}

// Each case uses a fresh log and always the same broken "<package>". The case decides whether the
// failure is reported as the package location step or the package edit step.
TEST(AddCoverIfNeeded, ReportsWhichStepFailed) {
    auto container = [](const std::string& rootfiles) {
        return "<?xml version=\"1.0\"?><container version=\"1.0\"><rootfiles>" + rootfiles + "</rootfiles></container>";
    };
    struct Case {
        const char* name;
        std::string container;  // "<none>": no container file
        std::string report;
    } cases[] = {
        {"no container", "<none>", "无法解析出opf文件的位置"},
        {"rootfile without full-path", container("<rootfile/>"), "无法解析出opf文件的位置"},
        // The path was read; the document it names (the unpack folder itself) cannot be.
        {"empty full-path", container("<rootfile full-path=\"\"/>"), "修改opf文件失败"},
        {"package not well-formed", container("<rootfile full-path=\"content.opf\"/>"), "修改opf文件失败"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const fs::path log = dir / "log" / "Vellstream.log";
        fs::create_directories(log.parent_path());
        DiagnosticLog::Close();
        DiagnosticLog::SetPath(log);
        DiagnosticLog::SetThreshold(0);
        fs::path book = dir / "book";
        fs::create_directories(book);
        if (c.container != "<none>") WriteFile(book / "META-INF/container.xml", c.container);
        // The package is never readable, so a case that gets past the container must fail at the
        // edit.
        WriteFile(book / "content.opf", "<package>");
        EXPECT_FALSE(ThreadGetBookInfo::AddCoverIfNeeded(book.string())) << c.name;
        DiagnosticLog::SetThreshold(1);
        DiagnosticLog::Close();
        std::string text = ReadFile(log);
        EXPECT_NE(text.find("func: ThreadGetBookInfo::AddCoverIfNeeded, line: "), std::string::npos) << c.name;
        EXPECT_NE(text.find(", " + c.report + "\r\n"), std::string::npos) << c.name << "\n" << text;
        // One report, and only the one.
        EXPECT_EQ(text.find("func: ", text.find("func: ") + 1), std::string::npos) << c.name << "\n" << text;
    }
}

// The picture is padded with zeros by resize_file. At 64 MiB (67108864 bytes) and one byte more,
// the file must stay the book's own, and the package must stay unchanged.
TEST(ModifyOpfFile, ACoverFileAbove64MBIsNotLoaded) {
    // A small valid picture padded with a hole: the decoder would read it fine.
    const std::string png = PngBytes();
    const std::string defaultCover = ReadFile(BinaryFolder() / "Resource/defaultCover.jpg");
    struct Case {
        const char* name;
        std::uint64_t size;  // 0: the picture alone
        bool kept;
    } cases[] = {
        {"a picture", 0, true},
        {"64 MB exactly", 64ULL << 20, true},
        // Too large to be loaded, and still the book's own file.
        {"one byte more", (64ULL << 20) + 1, true},
    };
    for (const auto& c : cases) {
        TempDir dir;
        OpfParts p = FullyDeclared();
        WriteFile(dir / "content.opf", MakeOpf(p));
        WriteFile(dir / "cover.xhtml", "<html/>");
        fs::path cover = dir / "images/c.png";
        WriteFile(cover, png);
        // A size of 0 leaves the picture at its own size.
        if (c.size) fs::resize_file(cover, c.size);
        ASSERT_TRUE(ThreadGetBookInfo::ModifyOpfFile((dir / "content.opf").string())) << c.name;
        if (c.kept) {
            EXPECT_EQ(fs::file_size(cover), c.size ? c.size : png.size()) << c.name;
        } else {
            EXPECT_EQ(ReadFile(cover), defaultCover) << c.name;
        }
        EXPECT_EQ(ReadFile(dir / "content.opf"), MakeOpf(p)) << c.name;
    }
}

// Books of every kind read at once report exactly what reading each of them alone reports, in
// the order of the paths: the first book is far larger than the rest, so it is read last.
TEST_F(BookTaskTest, BooksReadAtOnceReportAsOneAfterTheOther) {
    const std::string opf = MakeOpf(OpfParts{});
    const std::string ncx = MakeNcx({{"ch1.xhtml", "One"}});
    // Writes a zip under the fixture folder and returns its path as a string.
    auto zip = [&](const std::string& name, const std::vector<ZipEntry>& entries) {
        WriteZip(dir / name, entries);
        return (dir / name).string();
    };
    OpfParts fourth;
    fourth.metadata = "<dc:title>Fourth</dc:title>";
    WriteFile(dir / "damaged.epub", "PK\x03\x04 not really");
    WriteRawZip(dir / "bomb.epub", {RawEntry::Honest("mimetype", "application/epub+zip", false),
                                    RawEntry::Honest("zeros", std::string(1 << 20, '\0'))});
    // Eleven paths. The first book has an 8 MiB chapter, so it finishes last. Six books succeed,
    // and five fail: damaged, no container, bomb, missing and broken package.
    const std::vector<std::string> paths = {
        Titled("big.epub", "Big", {{"OEBPS/ch1.xhtml", TextLike(8 << 20)}}),
        (dir / "damaged.epub").string(),
        Titled("second.epub", "Second"),
        zip("no-container.epub", {{"mimetype", "application/epub+zip", true}, {"content.opf", opf}, {"toc.ncx", ncx}}),
        zip("odd-mimetype.epub", {{"mimetype", "application/zip", true},
                                  {"META-INF/container.xml", ContainerXml("content.opf")},
                                  {"content.opf", MakeOpf(fourth)},
                                  {"toc.ncx", ncx}}),
        (dir / "bomb.epub").string(),
        Titled("sixth.epub", "Sixth"),
        (dir / "missing.epub").string(),
        Titled("eighth.epub", "Eighth"),
        zip("broken-package.epub", {{"mimetype", "application/epub+zip", true},
                                    {"META-INF/container.xml", ContainerXml("content.opf")},
                                    {"content.opf", "<package><manifest>"},
                                    {"toc.ncx", ncx}}),
        Titled("tenth.epub", "Tenth"),
    };

    // Each book alone.
    std::vector<std::string> boxes, titles, rootfiles;
    std::string diagnostics;
    std::vector<ThreadGetBookInfo::Outcome> outcomes;
    for (const auto& path : paths) {
        // Each path alone gives the reference the combined run must match exactly.
        TaskRun alone({path});
        boxes.insert(boxes.end(), alone.prompt.boxes.begin(), alone.prompt.boxes.end());
        diagnostics += alone.diagnostics.str();
        for (const auto& record : alone.task->Records()) titles.push_back(record[kBookTitle]);
        for (const auto& rootfile : alone.task->RootfilePaths()) rootfiles.push_back(rootfile);
        ASSERT_EQ(alone.task->Outcomes().size(), 1u);
        outcomes.push_back(alone.task->Outcomes()[0]);
        // The folders are removed so one reading leaves nothing for the next to find.
        for (const auto& folder : alone.task->UnpackFolders()) fs::remove_all(folder);
    }
    // What that is, so that the comparison below compares something.
    EXPECT_EQ(titles, (std::vector<std::string>{"Big", "Second", "Fourth", "Sixth", "Eighth", "Tenth"}));
    // One box per failed book: damaged, no container, bomb, missing and broken package.
    EXPECT_EQ(boxes.size(), 5u);
    EXPECT_EQ(diagnostics,
              "Cannot get the path of root file.\nCannot get the Info about the book.\nInvalid mimetype.\n"
              "Cannot get the Info about the book.\n");

    // Three rounds, so that a result depending on which book happens to finish first is likely to
    // show.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        TaskRun run(paths);
        EXPECT_FALSE(run.task->Success());
        EXPECT_EQ(run.prompt.boxes, boxes);
        EXPECT_EQ(run.diagnostics.str(), diagnostics);
        const auto& records = run.task->Records();
        ASSERT_EQ(records.size(), titles.size());
        ASSERT_EQ(run.task->UnpackFolders().size(), titles.size());
        ASSERT_EQ(run.task->Layouts().size(), titles.size());
        EXPECT_EQ(run.task->RootfilePaths(), rootfiles);
        for (std::size_t n = 0; n < titles.size(); ++n) {
            EXPECT_EQ(records[n][kBookTitle], titles[n]);
            // The n-th folder is that of the n-th record's book.
            const std::string folder = run.task->UnpackFolders()[n];
            // Pairs each record with its folder: the package inside the n-th folder holds the n-th
            // title.
            EXPECT_NE(ReadFile(folder + "/" + rootfiles[n]).find("<dc:title>" + titles[n] + "</dc:title>"),
                      std::string::npos)
                << titles[n];
        }
        ASSERT_EQ(run.task->Outcomes().size(), paths.size());
        for (std::size_t n = 0; n < paths.size(); ++n) {
            const auto& got = run.task->Outcomes()[n];
            EXPECT_EQ(got.bookPath, paths[n]);
            EXPECT_EQ(got.ok, outcomes[n].ok) << paths[n];
            EXPECT_EQ(got.error, outcomes[n].error) << paths[n];
            // Only whether a folder was named is compared, since the names differ from run to run.
            EXPECT_EQ(got.unpackFolder.empty(), outcomes[n].unpackFolder.empty()) << paths[n];
        }
        EXPECT_EQ(run.owner.messages.size(), 1u);
        for (const auto& outcome : run.task->Outcomes())
            if (!outcome.unpackFolder.empty()) fs::remove_all(outcome.unpackFolder);
    }
}

// A stop requested while a box is up leaves every later book unread, as a one-by-one reading
// would, although those books were read meanwhile: their boxes never show, their folders go.
TEST_F(BookTaskTest, AStopDuringABoxLeavesTheLaterBooksUnread) {
    // Every later book must report "not read" and keep no folder, even though the task read it
    // while the box was up.
    StopRequestScope noStop;
    WriteFile(dir / "damaged.epub", "PK\x03\x04 not really");
    WriteFile(dir / "damaged-later.epub", "PK\x03\x04 not really either");
    const std::string damaged = (dir / "damaged.epub").string();
    const std::vector<std::string> paths = {
        Titled("first.epub", "First", {{"OEBPS/ch1.xhtml", TextLike(8 << 20)}}),
        damaged,
        Titled("third.epub", "Third"),
        (dir / "damaged-later.epub").string(),
        Titled("fifth.epub", "Fifth"),
    };
    // Requests the stop only for the box that begins with the damaged book's path and a line
    // break.
    TaskRun run(paths, false, [&](const std::string& text) {
        if (text.rfind(damaged + "\n", 0) == 0) RequestStop();
    });
    EXPECT_FALSE(run.task->Success());
    EXPECT_EQ(run.prompt.boxes, std::vector<std::string>{"错误信息|" + damaged + "\n电子书文件可能损坏！|0"});
    ASSERT_EQ(run.task->Records().size(), 1u);
    EXPECT_EQ(run.task->Records()[0][kBookTitle], "First");
    ASSERT_EQ(run.task->Outcomes().size(), paths.size());
    EXPECT_TRUE(run.task->Outcomes()[0].ok);
    // The damaged book keeps its own error, because its box was shown before the stop.
    EXPECT_EQ(run.task->Outcomes()[1].error, "cannot unpack the book (zip error -103)");
    for (std::size_t n = 2; n < paths.size(); ++n) {
        EXPECT_EQ(run.task->Outcomes()[n].error, "not read: stopped at the user's request") << n;
        EXPECT_EQ(run.task->Outcomes()[n].unpackFolder, "") << n;
    }
    // Only the first book's folder stays.
    const fs::path kept = run.task->UnpackFolders()[0];
    // Every file left under "tmp" lies inside the first book's folder, so the folders of the books
    // read meanwhile are gone.
    for (const auto& file : FilesBelow(dir / "tmp"))
        EXPECT_EQ((dir / "tmp" / file).string().rfind(kept.string() + "/", 0), 0u) << file;
    EXPECT_EQ(run.owner.messages.size(), 1u);
}

// A FIFO named like a book gets the damaged-book box and a reason for the command line, at
// once: it is never opened, so nothing waits for a writer. The books around it are read.
TEST_F(BookTaskTest, AFifoNamedLikeABookIsReportedAsDamagedWithoutWaiting) {
    std::string before = Titled("before.epub", "前");
    const fs::path fifo = dir / "fifo.epub";
    // 0600 is read and write for the owner only. Opening such a FIFO would wait for a writer, and
    // the test relies on the task never opening it.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string after = Titled("after.epub", "后");
    TaskRun run({before, fifo.string(), after});
    EXPECT_FALSE(run.task->Success());
    ASSERT_EQ(run.task->Records().size(), 2u);
    EXPECT_EQ(run.prompt.boxes, std::vector<std::string>{"错误信息|" + fifo.string() + "\n电子书文件可能损坏！|0"});
    ASSERT_EQ(run.task->Outcomes().size(), 3u);
    // The reason comes from the file type check, not from the zip library.
    EXPECT_EQ(run.task->Outcomes()[1].error, "cannot unpack the book: it is not a regular file");
    EXPECT_FALSE(fs::exists(run.task->Outcomes()[1].unpackFolder));
    // The two good books keep their folders, so the test removes them.
    for (const auto& folder : run.task->UnpackFolders()) RemoveTree(folder);
}

// An owner that goes cancels its task: the box under way returns, no further box is asked for,
// the books after are not read, and the completion message still comes.
TEST_F(BookTaskTest, ACancelledTaskAsksForNoMoreBoxesAndReadsNoMoreBooks) {
    // Four damaged books first, so the first box comes before the good book is reached.
    std::vector<std::string> paths;
    for (int i = 0; i < 4; ++i) {
        paths.push_back((dir / ("damaged" + std::to_string(i) + ".epub")).string());
        WriteFile(paths.back(), "PK\x03\x04 damaged");
    }
    paths.push_back(Titled("good.epub", "好书"));
    RecordingPrompt prompt;
    Owner owner;
    MessageQueue::ForThisThread()->ClearQuit();
    HWND h = RegisterWindowHandle(&owner);
    // Built directly rather than through TaskRun, because the hook must capture the task before
    // Start.
    ThreadGetBookInfo task(h, nullptr, &prompt, nullptr);
    // The first box cancels the task while it is still up.
    prompt.onShow = [&](const std::string&) { task.Cancel(); };
    task.SetBookPaths(paths);
    ASSERT_EQ(task.Start(), 0);
    RunMessageLoop();
    MessageQueue::ForThisThread()->ClearQuit();
    UnregisterWindowHandle(h);
    // The loop ends on the completion message; Wait then makes sure the task's thread has finished
    // before its results are read.
    task.Wait();
    EXPECT_TRUE(task.Cancelled());
    // The box under way is the only one, and none follows the cancel.
    EXPECT_EQ(prompt.boxes.size(), 1u);
    EXPECT_TRUE(task.Records().empty());
    ASSERT_EQ(task.Outcomes().size(), paths.size());
    EXPECT_EQ(task.Outcomes().back().error, "not read: stopped at the user's request");
    EXPECT_EQ(owner.messages.size(), 1u);
    // No folder of any book is left behind, including the folders of books read before the cancel
    // took effect.
    EXPECT_TRUE(FilesBelow(dir / "tmp").empty());
}
