// The book information task repairing covers: the declarations and files it adds, what it leaves
// alone, and what it reports when the repair cannot be made.
#include "book/ThreadGetBookInfo.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/DiagnosticLog.h"
#include "book/EpubContainer.h"
#include "platform/Folders.h"
#include "support/book/ThreadGetBookInfoFixtures.h"
#include "support/book/UnpackFixtures.h"

using namespace vell;
using namespace vell::test;
namespace fs = std::filesystem;

TEST_F(BookTaskTest, BookWithoutCoverGetsTheDeclarationsAndFiles) {
    TaskRun run({Book("plain.epub", OpfParts{})});
    ASSERT_TRUE(run.task->Success());
    ASSERT_EQ(run.task->Records().size(), 1u);
    // Only one book is given to TaskRun, so index 0 of UnpackFolders, RootfilePaths and Records
    // all refer to it; the ASSERTs above stop the test before any of these is indexed on an empty
    // list.
    const std::string folder = run.task->UnpackFolders()[0];
    EXPECT_EQ(run.task->RootfilePaths()[0], "OEBPS/content.opf");
    const BookInfo& info = run.task->Records()[0];
    // The cover field is a full path into the unpack folder, built from the folder plus the
    // package's own directory (OEBPS), because the default cover is placed beside content.opf.
    EXPECT_EQ(info[kBookCover], folder + "/OEBPS/cover.jpg");
    EXPECT_EQ(info[kBookTitle], "Title");
    // The size field is the byte size of the original .epub archive as decimal text, not the size
    // of anything unpacked.
    EXPECT_EQ(info[kBookSize], std::to_string(fs::file_size(dir / "plain.epub")));
    // The fields from kBookFirstChapter to the end of the record are chapter titles in order; the
    // fixture's default book gives exactly "One" and "Two".
    EXPECT_EQ(std::vector<std::string>(info.begin() + kBookFirstChapter, info.end()),
              (std::vector<std::string>{"One", "Two"}));

    // Loading shows that the added file decodes as a picture; the next line also requires it to be
    // a byte copy of the bundled default cover.
    EXPECT_TRUE(Image::Load(folder + "/OEBPS/cover.jpg"));
    EXPECT_EQ(ReadFile(folder + "/OEBPS/cover.jpg"), ReadFile(BinaryFolder() / "Resource/defaultCover.jpg"));
    EXPECT_EQ(ReadFile(folder + "/OEBPS/cover.xhtml"), ReadFile(BinaryFolder() / "Resource/cover.xhtml"));
    // Only cover.xhtml is added as the cover page, so a coverpage.html here would mean a second,
    // unexpected page.
    EXPECT_FALSE(fs::exists(folder + "/OEBPS/coverpage.html"));

    // TinyXML's layout: one element per line, four blanks per level, attributes in order.
    const std::string opf = ReadFile(folder + "/OEBPS/content.opf");
    // The match includes exact whitespace, so the meta must be the last child of metadata in the
    // serializer's output.
    EXPECT_NE(opf.find("\n        <meta content=\"cover-image\" name=\"cover\" />\n    </metadata>"), std::string::npos)
        << opf;
    // Both items go at the end of the manifest, image first, with hrefs relative to the package's
    // folder.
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
    // A repair that succeeds stays silent: no prompt box is shown and no diagnostic text is
    // written.
    EXPECT_TRUE(run.prompt.boxes.empty());
    EXPECT_EQ(run.diagnostics.str(), "");
}

// Package paths at depths zero, one and three; the prefix is the package directory plus a slash,
// or nothing at the root, so "content.opf" expects "cover.jpg" and "a/b/c/content.opf" expects
// "a/b/c/cover.jpg".
TEST_F(BookTaskTest, CoverFilesLandBesideThePackage) {
    for (const std::string opfPath : {"content.opf", "OEBPS/content.opf", "a/b/c/content.opf"}) {
        std::string base = fs::path(opfPath).parent_path().string();
        std::string prefix = base.empty() ? "" : base + "/";
        // The package is placed at opfPath inside the archive instead of the default OEBPS
        // location.
        TaskRun run({Book("book.epub", OpfParts{}, {}, opfPath)});
        ASSERT_EQ(run.task->Records().size(), 1u) << opfPath;
        const std::string folder = run.task->UnpackFolders()[0];
        EXPECT_EQ(run.task->Records()[0][kBookCover], folder + "/" + prefix + "cover.jpg") << opfPath;
        EXPECT_TRUE(fs::is_regular_file(folder + "/" + prefix + "cover.jpg")) << opfPath;
        EXPECT_TRUE(fs::is_regular_file(folder + "/" + prefix + "cover.xhtml")) << opfPath;
    }
}

// The package already declares the cover meta, image item, page item and guide reference, so its
// text must equal MakeOpf's output, the book's files keep their bytes and no cover.jpg is created.
TEST_F(BookTaskTest, FullyDeclaredBookIsLeftByteForByte) {
    const std::string png = PngBytes();
    TaskRun run({Book("full.epub", FullyDeclared(), {{"OEBPS/images/c.png", png}, {"OEBPS/cover.xhtml", "<html/>"}})});
    ASSERT_TRUE(run.task->Success());
    const std::string folder = run.task->UnpackFolders()[0];
    EXPECT_EQ(ReadFile(folder + "/OEBPS/content.opf"), MakeOpf(FullyDeclared()));
    EXPECT_EQ(ReadFile(folder + "/OEBPS/images/c.png"), png);
    EXPECT_EQ(ReadFile(folder + "/OEBPS/cover.xhtml"), "<html/>");
    EXPECT_FALSE(fs::exists(folder + "/OEBPS/cover.jpg"));
    // The record points at the declared PNG, not at a default picture.
    EXPECT_EQ(run.task->Records()[0][kBookCover], folder + "/OEBPS/images/c.png");
}

// Each case states whether the package text changes, which substrings it must or must not hold
// afterwards, and where a default cover must have been copied.
TEST_F(BookTaskTest, RepairCases) {
    const std::string png = PngBytes();
    const std::string defaultCover = ReadFile(BinaryFolder() / "Resource/defaultCover.jpg");
    struct Case {
        const char* name;
        OpfParts parts;
        std::vector<ZipEntry> extra;
        // True when the saved package differs in any byte from MakeOpf(parts).
        bool rewritten;
        std::vector<std::string> present;  // texts the saved package holds
        std::vector<std::string> absent;   // texts it does not hold
        std::string defaultCoverAt;        // where the default cover must lie, if anywhere
        std::string outsideHref = "";      // a cover href, from the package folder, leaving the book
    };
    auto full = FullyDeclared();
    // Every call starts again from the fully declared parts, so each case differs from full only
    // by its lambda's edit.
    auto change = [&](std::function<void(OpfParts&)> f) {
        OpfParts p = FullyDeclared();
        f(p);
        return p;
    };
    // The book's own cover image and cover page, used by the cases that expect the declared files
    // to exist.
    std::vector<ZipEntry> files = {{"OEBPS/images/c.png", png}, {"OEBPS/cover.xhtml", "<html/>"}};
    // A PNG header announcing 5000 x 5000 pixels, without the pixels.
    const std::string hugePng =
        std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\x13\x88\0\0\x13\x88\x08\x06\0\0\0", 29) + "\x12\x34\x56\x78";
    // A missing or empty image is replaced by the default at its declared path, while an
    // unreadable or header-only image stays in place, so defaultCoverAt is empty for those cases.
    std::vector<Case> cases = {
        {"guide with a table-of-contents reference only", full, files, false, {}, {"type=\"cover\""}, ""},
        {"no guide",
         change([](OpfParts& p) { p.guide = ""; }),
         files,
         true,
         {"<reference type=\"cover\" title=\"封面\" href=\"cover.xhtml\" />"},
         {},
         ""},
        {"empty guide",
         change([](OpfParts& p) { p.guide = "<guide/>"; }),
         files,
         true,
         {"<reference type=\"cover\""},
         {},
         ""},
        {"no meta",
         change([](OpfParts& p) { p.metadata = "<dc:title>T</dc:title>"; }),
         files,
         true,
         {"<meta content=\"cover-image\" name=\"cover\" />"},
         {},
         ""},
        {"other meta is enough",
         change([](OpfParts& p) { p.metadata = "<dc:title>T</dc:title><meta name=\"x\" content=\"y\"/>"; }),
         files,
         false,
         {},
         {"name=\"cover\""},
         ""},
        {"cover image missing: default copied, package unchanged",
         full,
         {{"OEBPS/cover.xhtml", "<html/>"}},
         false,
         {},
         {},
         "OEBPS/images/c.png"},
        // A file of the book is never overwritten, even one that cannot be shown.
        {"cover image not an image",
         full,
         {{"OEBPS/images/c.png", "not a picture"}, {"OEBPS/cover.xhtml", "x"}},
         false,
         {},
         {},
         ""},
        {"picture too large to decode is judged by its header",
         full,
         {{"OEBPS/images/c.png", hugePng}, {"OEBPS/cover.xhtml", "x"}},
         false,
         {},
         {},
         ""},
        {"cover image empty",
         full,
         {{"OEBPS/images/c.png", ""}, {"OEBPS/cover.xhtml", "x"}},
         false,
         {},
         {},
         "OEBPS/images/c.png"},
        {"no cover page item",
         change([](OpfParts& p) {
             // The base manifest plus an image item only: the cover page item is missing, although
             // a file named cover.xhtml already lies in the book.
             p.manifest = OpfParts{}.manifest + "<item id=\"cover-image\" href=\"images/c.png\"/>";
         }),
         // The book's own undeclared cover.xhtml is not overwritten: the added page takes a free name.
         files,
         true,
         {"<item id=\"cover\" media-type=\"application/xhtml+xml\" href=\"cover-1.xhtml\" />"},
         {"href=\"cover.jpg\""},
         ""},
        {"last cover item counts",
         change([](OpfParts& p) { p.manifest += "<item id=\"cover-image\" href=\"other.jpg\"/>"; }),
         files,
         false,
         {},
         {},
         "OEBPS/other.jpg"},
        {"cover image outside the book is not written",
         change([](OpfParts& p) {
             // The image href climbs two levels out of OEBPS, above the unpack folder, and no such
             // image is in the archive, so a default copy would land outside the book.
             p.manifest =
                 OpfParts{}.manifest +
                 "<item id=\"cover-image\" href=\"../../outside.jpg\"/><item id=\"cover\" href=\"cover.xhtml\"/>";
         }),
         files,
         false,
         {},
         {},
         "",
         "../../outside.jpg"},
    };
    // Every case uses an archive of the same name, and its unpack folder is removed at the end, so
    // later cases never see files from earlier ones.
    for (const auto& c : cases) {
        std::string book = Book(std::string("case.epub"), c.parts, c.extra);
        TaskRun run({book});
        ASSERT_EQ(run.task->UnpackFolders().size(), 1u) << c.name;
        const std::string folder = run.task->UnpackFolders()[0];
        std::string opf = ReadFile(folder + "/OEBPS/content.opf");
        // The package is read from OEBPS because these books use Book's default package path;
        // inequality with MakeOpf(c.parts) shows whether the task rewrote it.
        EXPECT_EQ(opf != MakeOpf(c.parts), c.rewritten) << c.name;
        for (const auto& t : c.present) EXPECT_NE(opf.find(t), std::string::npos) << c.name << "\n" << opf;
        for (const auto& t : c.absent) EXPECT_EQ(opf.find(t), std::string::npos) << c.name << "\n" << opf;
        // The bundled default is a JPEG, but for a declared .png name the copy must start with the
        // PNG signature and decode, so a byte comparison would not apply.
        if (!c.defaultCoverAt.empty() && fs::path(c.defaultCoverAt).extension() == ".png") {
            // The default picture in the format the declared name asks for.
            EXPECT_EQ(ReadFile(folder + "/" + c.defaultCoverAt).substr(0, 4), "\x89PNG") << c.name;
            EXPECT_TRUE(Image::Load(folder + "/" + c.defaultCoverAt)) << c.name;
        } else if (!c.defaultCoverAt.empty()) {
            // For any other extension, such as "OEBPS/other.jpg" in the last-cover-item case, the
            // copy must equal the bundled JPEG byte for byte.
            EXPECT_EQ(ReadFile(folder + "/" + c.defaultCoverAt), defaultCover) << c.name;
        }
        // When no default is expected and the book supplied its own c.png, that file must keep its
        // original bytes; this covers the not-an-image and header-only cases.
        if (c.defaultCoverAt.empty() && !c.extra.empty() && c.extra[0].name == "OEBPS/images/c.png") {
            EXPECT_EQ(ReadFile(folder + "/OEBPS/images/c.png"), c.extra[0].data) << c.name;
        }
        if (!c.outsideHref.empty()) {
            // Where the copy would really land: the href taken from the package's own folder.
            fs::path landing = (fs::path(folder) / "OEBPS" / c.outsideHref).lexically_normal();
            // The case only tests something if the href really leaves the folder, so PathInside
            // must say no.
            EXPECT_FALSE(PathInside(folder, "OEBPS/" + c.outsideHref)) << c.name;
            // The landing's parent must exist, so the absence check below fails on a written file
            // rather than passing because the directory is missing.
            EXPECT_TRUE(fs::is_directory(landing.parent_path())) << c.name << ": " << landing;
            EXPECT_FALSE(fs::exists(landing)) << c.name << ": " << landing;
        }
        // Nothing of the book lies anywhere but in its unpack folder.
        fs::remove_all(folder);
        // Once the unpack folder is gone, only the archive may remain; any other file means the
        // task wrote outside its unpack folder.
        EXPECT_EQ(FilesBelow(dir.path()), std::vector<std::string>{"case.epub"}) << c.name;
    }
}

// The log goes to a file inside the test directory with threshold 0 while the failures run, then
// the threshold is set back to 1 and the log is closed before the file is read.
TEST_F(BookTaskTest, ReportsGoToTheLog) {
    const fs::path log = dir / "log" / "Vellstream.log";
    fs::create_directories(log.parent_path());
    DiagnosticLog::Close();
    DiagnosticLog::SetPath(log);
    DiagnosticLog::SetThreshold(0);
    {
        // No resources: both copies fail, the declarations are written all the same.
        fs::create_directories(dir / "noresources");
        // For this block only, the resources variable points at an empty folder, so neither
        // default file can be copied; the package still gains both hrefs.
        ScopedEnv resources("VELLSTREAM_RESOURCES", (dir / "noresources").string());
        TaskRun run({Book("plain.epub", OpfParts{})});
        std::string opf = ReadFile(run.task->UnpackFolders()[0] + "/OEBPS/content.opf");
        EXPECT_NE(opf.find("href=\"cover.jpg\""), std::string::npos);
        EXPECT_NE(opf.find("href=\"cover.xhtml\""), std::string::npos);
    }
    // A folder that does not exist has no container, so no package path can be found and the call
    // returns false.
    EXPECT_FALSE(ThreadGetBookInfo::AddCoverIfNeeded((dir / "nothing-here").string()));
    {
        // A container pointing at a broken package.
        WriteFile(dir / "broken/META-INF/container.xml", ContainerXml("content.opf"));
        // The container resolves, but "<package>" is not well-formed, so this failure is reported
        // by the modify step.
        WriteFile(dir / "broken/content.opf", "<package>");
        EXPECT_FALSE(ThreadGetBookInfo::AddCoverIfNeeded((dir / "broken").string()));
    }
    DiagnosticLog::SetThreshold(1);
    DiagnosticLog::Close();
    std::string text = ReadFile(log);
    // Each piece is searched separately, because the line number between the function name and the
    // message is not fixed; every message ends in CRLF.
    for (const char* expected : {"func: ThreadGetBookInfo::ModifyOpfFile, line: ", ", 复制默认封面失败！\r\n",
                                 ", 复制默认cover.xhtml失败！\r\n", "func: ThreadGetBookInfo::AddCoverIfNeeded, line: ",
                                 ", 无法解析出opf文件的位置\r\n", ", 修改opf文件失败\r\n"}) {
        EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
    }
}

// ModifyOpfFile returns false only for a missing file, malformed XML or a missing package element;
// a bare package element succeeds even without manifest or metadata.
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

// Each case gets its own log, so the single-report check covers that case alone.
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
        // content.opf is always malformed, so any case that gets past the container fails at the
        // modify step instead.
        WriteFile(book / "content.opf", "<package>");
        EXPECT_FALSE(ThreadGetBookInfo::AddCoverIfNeeded(book.string())) << c.name;
        DiagnosticLog::SetThreshold(1);
        DiagnosticLog::Close();
        std::string text = ReadFile(log);
        EXPECT_NE(text.find("func: ThreadGetBookInfo::AddCoverIfNeeded, line: "), std::string::npos) << c.name;
        // The message follows ", " and ends with CRLF, as written in the log.
        EXPECT_NE(text.find(", " + c.report + "\r\n"), std::string::npos) << c.name << "\n" << text;
        // One report, and only the one.
        EXPECT_EQ(text.find("func: ", text.find("func: ") + 1), std::string::npos) << c.name << "\n" << text;
    }
}

// The book's PNG is padded to three sizes: the picture alone, exactly 64 MiB (64ULL << 20 =
// 67,108,864 bytes) and one byte more; every case expects the file kept and the package unchanged.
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
        // resize_file extends the file with zero bytes after the picture; a size of 0 leaves the
        // file as written.
        if (c.size) fs::resize_file(cover, c.size);
        ASSERT_TRUE(ThreadGetBookInfo::ModifyOpfFile((dir / "content.opf").string())) << c.name;
        if (c.kept) {
            // The expected size is the padded size, or png.size() when no padding was added.
            EXPECT_EQ(fs::file_size(cover), c.size ? c.size : png.size()) << c.name;
        } else {
            EXPECT_EQ(ReadFile(cover), defaultCover) << c.name;
        }
        // The fully declared parts need no new declaration, so the package text stays exactly as
        // MakeOpf wrote it.
        EXPECT_EQ(ReadFile(dir / "content.opf"), MakeOpf(p)) << c.name;
    }
}
