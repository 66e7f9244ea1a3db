// Locking an app from the details window, against the development service and driven by
// input: the app folder and the store row it makes, a lock that fails and is tried again, and
// the question before a book is sold with every chapter free.
#include <map>

#include "app/FileDialogAnswers.h"
#include "platform/FileSystem.h"
#include "platform/Folders.h"
#include "platform/Image.h"
#include "store/LocalDatabase.h"
#include "support/book/CryptoCheck.h"
#include "support/platform/ZipWriter.h"
#include "support/ui/UiTestKit.h"
#include "toolkit/CButtonUI.h"
#include "toolkit/CContainerUI.h"
#include "toolkit/WindowApi.h"
#include "ui/CBookListWnd.h"
#include "ui/ContentProcessWnd.h"
#include "ui/MainFrame.h"
#include "ui/PictureWnd.h"

using namespace vell;
using namespace vell::test;
namespace fs = std::filesystem;

namespace {

// The question asked before locking a book whose chapters are all free. Box text is compared
// against it.
const char kAllFree[] = "该电子书的全部章节都将免费，确定继续吗？";

// Every file below a folder with its bytes, to see that nothing in it changed.
std::map<std::string, std::string> FilesBelow(const fs::path& folder) {
    std::map<std::string, std::string> files;
    // Keys are paths relative to the folder and values are whole file contents. Two maps compare
    // equal only when the same files hold the same bytes.
    for (const auto& e : fs::recursive_directory_iterator(folder))
        if (e.is_regular_file()) files[fs::relative(e.path(), folder).string()] = *LoadFile(e.path());
    return files;
}

// Each pair of hex digits becomes one byte, so "0aff" gives {0x0a, 0xff}. The stored 32-character
// content key thus becomes 16 bytes.
std::vector<std::uint8_t> FromHex(const std::string& hex) {
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

// The locked books of an app folder by their titles (read from their package documents,
// which stay readable).
std::map<std::string, std::map<std::string, std::string>> LockedBooks(const fs::path& appFolder) {
    std::map<std::string, std::map<std::string, std::string>> books;
    for (const auto& e : fs::directory_iterator(appFolder)) {
        // Only .epub entries count, so the copied picture and other files in the app folder are
        // skipped.
        if (e.path().extension() != ".epub") continue;
        auto zip = ReadZipContents(e.path());
        const std::string& opf = zip["OEBPS/content.opf"];
        // Adding 10, the length of "<dc:title>", puts start on the first title character. The
        // title runs to the closing tag.
        auto start = opf.find("<dc:title>") + 10;
        // Each title maps to the book's whole zip contents, keyed by entry path.
        books[opf.substr(start, opf.find("</dc:title>") - start)] = zip;
    }
    return books;
}

class AssemblyLockingTest : public DetailsWindowTest {
protected:
    void SetUp() override { DetailsWindowTest::SetUp(); }
    // The rights file's flag of a chapter: "1" encrypted, "0" free, "" not listed.
    static std::string Flag(const std::string& rights, int chapter) {
        // tail matches the end of the file element that names this chapter's path.
        std::string tail = ">" + TestChapterPath(chapter) + "</file>";
        auto end = rights.find(tail);
        if (end == std::string::npos) return "";
        // Searching backwards from that element finds the nearest ciphertext attribute, which is
        // the one on that element. Adding 12, the length of the attribute name, its equals sign
        // and its opening quote, takes the single flag character.
        auto flag = rights.rfind("ciphertext=\"", end);
        return rights.substr(flag + 12, 1);
    }
};

}  // namespace

TEST_F(AssemblyLockingTest, ALockedAppHasItsFolderItsRowAndShowsBeforeTheNewAppItem) {
    // Spring has 4 chapters and a 300×400 cover; summer has 3 chapters.
    auto spring = Book("spring.epub", {.title = "春之书", .chapters = 4, .coverWidth = 300, .coverHeight = 400});
    auto summer = Book("summer.epub", {.title = "夏之书", .chapters = 3});
    SaveImage(File("icon.jpg"), 72, 72, 220);
    std::vector<std::string> folders;
    std::string picture, pictureBytes;
    RunMain(Join({
        OpenDetails(),
        {ChooseBooks({spring, summer}), WaitRows(2), Do([&] {
             DropOn(picturePane_, {File("icon.jpg").string()});
             folders = Books()->UnpackFolders();
         }),
         [&] { return !Picture()->PicturePath().empty(); }, Do([&] {
             picture = Picture()->PicturePath();
             // The bytes are kept so the copy in the app folder can be compared with them.
             pictureBytes = *LoadFile(picture);
         })},
        SetFree(0, 1),
        Type("测试应用", "  3.50 ", "5"),
        {Do([&] { Screenshot(main_, "assembly-details-ready-to-lock"); }), ClickLock(),
         [&] { return FindWindowOfClass("CProgressWnd") || !FindWindowOfClass(ContentProcessWnd::kClassName); },
         Do([&] {
             if (HWND progress = FindWindowOfClass("CProgressWnd")) Screenshot(progress, "assembly-locking-progress");
         }),
         WaitDetailsClosed(), [&] { return MainList("topArea")->GetCount() == 2; }, Do([&] {
             // The unpacked books go with the window, and the copies the lock worked in with the lock.
             EXPECT_TRUE(GoneSoon(folders));
             EXPECT_EQ(LockCopies(), 0u);
             // The new app comes first, its name wrapped in {b}…{/b}. The new-app entry moves to
             // second place.
             EXPECT_EQ(AppName(0), "{b}测试应用{/b}");
             EXPECT_EQ(AppName(1), MainFrame::kNewAppText);
             EXPECT_EQ(TextOf(main_, "unpublishedNum"), "1个应用程序");
             Screenshot(main_, "assembly-main-after-lock");
         }),
         CloseMain()},
    }));
    EXPECT_TRUE(boxes_.empty());

    auto rows = StoredApps();
    ASSERT_EQ(rows.size(), 1u);
    const auto& row = rows[0];
    fs::path appFolder = row[kAppPath];
    // The app folder lies two levels below the "books" data folder, inside a folder named by the
    // content id.
    EXPECT_EQ(appFolder.parent_path().parent_path(), DataFolder("books"));
    EXPECT_EQ(appFolder.parent_path().filename(), row[kAppContentId]);
    // rfind at position 0 tests a prefix: the content id starts with the user id and an
    // underscore.
    EXPECT_EQ(row[kAppContentId].rfind(userId_ + "_", 0), 0u);
    EXPECT_EQ(row[kAppName], "测试应用");
    EXPECT_EQ(row[kAppPrice], "3.50");
    EXPECT_EQ(row[kAppPresentationNum], "5");
    // The picture is copied into the app folder under its own file name, with the same bytes.
    EXPECT_EQ(row[kAppPicture], (appFolder / fs::path(picture).filename()).string());
    EXPECT_EQ(LoadFile(row[kAppPicture]), pictureBytes);
    // The 32 hex characters decode to a 16-byte key.
    ASSERT_EQ(row[kAppContentKey].size(), 32u);

    // The books open with the stored key past their free chapters. Reading a book gave it a
    // cover page in its guide, which is no chapter and leaves the count as chosen.
    auto key = FromHex(row[kAppContentKey]);
    auto books = LockedBooks(appFolder);
    ASSERT_EQ(books.size(), 2u);
    struct Expected {
        std::string title;
        int chapters, freeAllowance;
    };
    for (const Expected& e : {Expected{"春之书", 4, 1}, Expected{"夏之书", 3, 0}}) {
        SCOPED_TRACE(e.title);
        auto& zip = books[e.title];
        for (int i = 1; i <= e.chapters; ++i) {
            SCOPED_TRACE(i);
            const std::string& stored = zip[TestChapterPath(i)];
            // A chapter is encrypted exactly when its number exceeds the free allowance. In
            // spring, chapter 1 is free and chapters 2 to 4 are encrypted; every chapter of summer
            // is encrypted.
            bool encrypted = i > e.freeAllowance;
            EXPECT_EQ(Flag(zip["META-INF/rights.xml"], i), encrypted ? "1" : "0");
            if (encrypted) {
                // Encrypted chapters decrypt with the stored key back to the original text. Free
                // chapters are stored as plain text.
                EXPECT_EQ(DecryptProtectedFile(key.data(), stored), TestChapterText(e.title, i));
            } else {
                EXPECT_EQ(stored, TestChapterText(e.title, i));
            }
        }
    }
}

// A lock that fails keeps the window with everything entered and the books as they were, so
// the same lock can be tried again.
TEST_F(AssemblyLockingTest, AFailedLockKeepsTheWindowAndASecondTrySucceeds) {
    auto book = Book("book.epub", {.title = "重试的书", .chapters = 3});
    std::map<std::string, std::string> unpacked;
    std::string folder;
    auto books = DataFolder("books");
    std::string failure;
    RunMain(Join({
        OpenDetails(),
        {ChooseBooks({book}), WaitRows(1), Do([&] {
             folder = Books()->UnpackFolders().at(0);
             // A snapshot of every file in the unpack folder, compared again after the failure.
             unpacked = FilesBelow(folder);
             // Something that is not a folder where the app folders go.
             fs::remove_all(books);
             WriteFile(books, "in the way");
         })},
        Type("重试", "1", "0"),
        {ClickLock(),
         [&] {
             // Only a message box whose text starts with the lock-failure prefix ends the wait.
             // Its text is saved in failure as it is matched.
             box_ = FindWindowOfClass("VellMsgBox");
             return box_ && (failure = TextOf(box_, "msg")).rfind("加密失败：", 0) == 0;
         },
         Do([&] {
             EXPECT_EQ(TextOf(box_, "caption"), "错误信息");
             Screenshot(box_, "assembly-lock-failed-box");
             ClickControl(Control(box_, "confirm"));
         }),
         [&] { return !BoxShowing(); }, Do([&] {
             EXPECT_NE(Details(), nullptr);
             EXPECT_EQ(TextOf(details_, "appName"), "重试");
             EXPECT_EQ(TextOf(details_, "appPrice"), "1");
             EXPECT_EQ(TextOf(details_, "present"), "0");
             // Still one and the same unpack folder, with unchanged files, no lock copies left and
             // no stored app.
             EXPECT_EQ(Books()->UnpackFolders(), std::vector<std::string>{folder});
             EXPECT_EQ(FilesBelow(folder), unpacked);
             EXPECT_EQ(LockCopies(), 0u);
             EXPECT_TRUE(StoredApps().empty());
             // Removing the blocking file lets the second lock create the folder.
             fs::remove(books);
         }),
         ClickLock(), WaitDetailsClosed(), [&] { return MainList("topArea")->GetCount() == 2; },
         Do([&] { EXPECT_EQ(AppName(0), "{b}重试{/b}"); }), CloseMain()},
    }));
    // The window gives the reason in Chinese; the English one is the command line's.
    EXPECT_EQ(failure, "加密失败：无法创建应用文件夹");
    // The second try stored one app with its single locked book. The unpack folder is removed once
    // the window closes.
    ASSERT_EQ(StoredApps().size(), 1u);
    EXPECT_EQ(LockedBooks(StoredApps()[0][kAppPath]).size(), 1u);
    EXPECT_TRUE(GoneSoon({folder}));
}

// Before a book is sold with nothing protected the publisher is asked; a book with a chapter
// left to protect is locked without a question.
TEST_F(AssemblyLockingTest, EveryChapterFreeIsLockedOnlyAfterAYes) {
    auto allFree = Book("all.epub", {.title = "全免费", .chapters = 3});
    auto oneLeft = Book("one.epub", {.title = "留一章", .chapters = 3});
    RunMain(Join({
        OpenDetails(),
        {ChooseBooks({allFree}), WaitRows(1)},
        SetFree(0, 3),
        Type("全免费的应用", "2", "1"),
        {ClickLock()},
        Answer(kAllFree, "no", "assembly-all-free-question"),
        {Do([&] {
             // After the no, the window stays, no app is stored and no progress window appears, so
             // the lock never started.
             EXPECT_NE(Details(), nullptr);
             EXPECT_TRUE(StoredApps().empty());
             EXPECT_EQ(FindWindowOfClass("CProgressWnd"), nullptr);
         }),
         ClickLock()},
        Answer(kAllFree, "yes"),
        {WaitDetailsClosed(), [&] { return MainList("topArea")->GetCount() == 2; }},
        OpenDetails(),
        {ChooseBooks({oneLeft}), WaitRows(1)},
        SetFree(0, 1),
        Type("留一章的应用", "2", "1"),
        {ClickLock(), WaitDetailsClosed(), [&] { return MainList("topArea")->GetCount() == 3; }, CloseMain()},
    }));
    // Only the all-free book asked, once for each click. The book with chapters left to protect
    // raised no box.
    EXPECT_EQ(boxes_, std::vector<std::string>(2, std::string("提示信息|") + kAllFree));
    auto rows = StoredApps();
    ASSERT_EQ(rows.size(), 2u);
    std::map<std::string, std::string> rights;
    for (const auto& row : rows)
        for (auto& [title, zip] : LockedBooks(row[kAppPath])) rights[title] = zip["META-INF/rights.xml"];
    for (int i = 1; i <= 3; ++i) {
        // All three chapters of the all-free book are free. In the other book, chapter 1 is free
        // and chapters 2 and 3 are encrypted.
        EXPECT_EQ(Flag(rights["全免费"], i), "0") << i;
        EXPECT_EQ(Flag(rights["留一章"], i), i > 1 ? "1" : "0") << i;
    }
}

// A cover in a format we do not write (here a GIF) takes a custom cover as a PNG beside it: the
// book names the new file, the old one stays, and the lock copies the new cover.
TEST_F(AssemblyLockingTest, AGifCoverTakesACustomCoverAsAPngThatTheLockCopies) {
    // GIF89a, 150 x 200 screen, one pixel drawn.
    const std::string gif(
        "GIF89a\x96\x00\xc8\x00\x80\x00\x00\xff\xff\xff\x00\x00\x00"
        "\x2c\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00\x3b",
        35);
    const std::string page =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>封面"
        "</title></head><body><img src=\"images/cover.gif\" alt=\"封面\"/></body></html>\n";
    auto book = File("gif.epub");
    fs::create_directories(book.parent_path());
    // An EPUB 2 whose GIF cover is named by the cover meta, the manifest, a cover page and the
    // guide. The spine lists only the two chapters.
    WriteZip(book,
             {{"mimetype", "application/epub+zip", true},
              {"META-INF/container.xml", ContainerXml("OEBPS/content.opf")},
              {"OEBPS/content.opf",
               "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<package xmlns=\"http://www.idpf.org/2007/opf\" "
               "version=\"2.0\" unique-identifier=\"id\">\n<metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\">"
               "<dc:title>动图封面</dc:title><dc:creator>某人</dc:creator>"
               "<meta name=\"cover\" content=\"pic\"/></metadata>\n<manifest>"
               "<item id=\"pic\" href=\"images/cover.gif\" media-type=\"image/gif\"/>"
               "<item id=\"cover\" href=\"cover.xhtml\" media-type=\"application/xhtml+xml\"/>"
               "<item id=\"ch1\" href=\"ch1.xhtml\" media-type=\"application/xhtml+xml\"/>"
               "<item id=\"ch2\" href=\"ch2.xhtml\" media-type=\"application/xhtml+xml\"/></manifest>\n"
               "<spine><itemref idref=\"ch1\"/><itemref idref=\"ch2\"/></spine>\n"
               "<guide><reference type=\"cover\" href=\"cover.xhtml\"/></guide>\n</package>\n"},
              {"OEBPS/cover.xhtml", page},
              {"OEBPS/images/cover.gif", gif},
              {"OEBPS/ch1.xhtml", "<html xmlns=\"http://www.w3.org/1999/xhtml\"><body><p>一</p></body></html>"},
              {"OEBPS/ch2.xhtml", "<html xmlns=\"http://www.w3.org/1999/xhtml\"><body><p>二</p></body></html>"}});
    // The custom cover is 300×400, so its width tells it apart from the GIF.
    SaveImage(File("custom.png"), 300, 400, 60);
    std::string folder, shownBefore;
    RunMain(Join({
        OpenDetails(),
        {ChooseBooks({book.string()}), WaitRows(1), Do([&] {
             folder = Books()->UnpackFolders().at(0);
             // The row's cover image before the change, compared afterwards to see that the row
             // shows the new cover.
             shownBefore = RowControl(0, "detailBtn")->GetBkImage();
             QueueFileDialogAnswer({File("custom.png").string()});
             ClickControl(RowControl(0, "btnLoadCover"));
         })},
        {WaitRows(1), Do([&] {
             // The new PNG is written as cover.png beside cover.gif in the unpack folder. The
             // record, the layout's relative path and the button's user data all name it.
             const std::string fresh = folder + "/OEBPS/images/cover.png";
             EXPECT_EQ(Books()->Records().at(0).at(0), fresh);
             EXPECT_EQ(Books()->Layouts().at(0).coverImagePath, "OEBPS/images/cover.png");
             EXPECT_EQ(RowControl(0, "btnLoadCover")->GetUserData(), fresh);
             EXPECT_NE(RowControl(0, "detailBtn")->GetBkImage(), shownBefore);
             auto image = Image::Load(fresh);
             ASSERT_TRUE(image);
             EXPECT_EQ(image->Width(), 300);
             // The GIF keeps its exact bytes.
             EXPECT_EQ(*LoadFile(folder + "/OEBPS/images/cover.gif"), gif);
             // The package document and the cover page now point at cover.png, with a PNG media
             // type.
             const std::string opf = *LoadFile(folder + "/OEBPS/content.opf");
             EXPECT_NE(opf.find("href=\"images/cover.png\""), std::string::npos) << opf;
             EXPECT_NE(opf.find("image/png"), std::string::npos) << opf;
             EXPECT_NE(LoadFile(folder + "/OEBPS/cover.xhtml")->find("src=\"images/cover.png\""), std::string::npos);
         })},
        Type("动图应用", "1", "0"),
        {ClickLock(), WaitDetailsClosed(), [&] { return MainList("topArea")->GetCount() == 2; }, CloseMain()},
    }));
    EXPECT_TRUE(boxes_.empty()) << boxes_.front();
    auto rows = StoredApps();
    ASSERT_EQ(rows.size(), 1u);
    const fs::path appFolder = rows[0][kAppPath];
    std::vector<fs::path> covers;
    for (const auto& e : fs::directory_iterator(appFolder))
        if (e.path().extension() == ".png" && e.path().filename() != "DefaultImg.png") covers.push_back(e.path());
    ASSERT_EQ(covers.size(), 1u);
    auto copy = Image::Load(covers[0]);
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->Width(), 300);
    auto locked = LockedBooks(appFolder);
    ASSERT_EQ(locked.count("动图封面"), 1u);
    // The locked book carries cover.png and a package document that names it.
    EXPECT_EQ(locked["动图封面"].count("OEBPS/images/cover.png"), 1u);
    EXPECT_NE(locked["动图封面"]["OEBPS/content.opf"].find("href=\"images/cover.png\""), std::string::npos);
}
