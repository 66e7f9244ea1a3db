// The book list pane of the app details window, against the development service and driven by
// input: books added with the file dialog and by dropping them, their rows, covers and
// positions, and the picture pane beside it.
#include <optional>

#include "app/FileDialogAnswers.h"
#include "platform/FileSystem.h"
#include "platform/Folders.h"
#include "platform/Image.h"
#include "support/ui/UiTestKit.h"
#include "toolkit/CButtonUI.h"
#include "toolkit/CContainerUI.h"
#include "toolkit/WindowApi.h"
#include "ui/CBookListWnd.h"
#include "ui/ContentListWnd.h"
#include "ui/PictureWnd.h"

using namespace vell;
using namespace vell::test;
namespace fs = std::filesystem;

namespace {

const char kFormatError[] = "文件格式错误，请重新选择文件！";
const char kSmallCover[] = "图片尺寸小于75×100像素，显示可能会不清晰，建议上传自定义封面图片。";
const char kCoverRatio[] = "图片的长宽比例不等于3:4，显示会失真，建议上传自定义封面图片。";

// Returns the sorted file names directly inside a folder, or an empty list when the folder does
// not exist. Sorting lets two listings of one folder be compared with EXPECT_EQ whatever order the
// directory iteration gives.
std::vector<std::string> Entries(const fs::path& folder) {
    std::vector<std::string> names;
    if (fs::exists(folder))
        for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Adds read helpers over the live book list of the details window to DetailsWindowTest. The tests
// below call them from Do steps while the main window is open.
class AssemblyBookListTest : public DetailsWindowTest {
protected:
    void SetUp() override { DetailsWindowTest::SetUp(); }
    std::vector<std::string> Titles() const {
        std::vector<std::string> titles;
        // The list holds one item more than there are books: the count checks below expect 2 items
        // for one book and 3 for two. So the last item is skipped, and a null list gives no
        // titles.
        for (int i = 0; BookList() && i + 1 < BookList()->GetCount(); ++i)
            titles.push_back(RowControl(i, "bookName")->GetText());
        return titles;
    }
    // Gives the path of the picture a row shows as its cover, read from the background image of
    // the row's detail button. The tests compare it with files in the temporary data folder.
    std::string CoverShown(int row) const { return RowControl(row, "detailBtn")->GetBkImage(); }
    // Gives the width and height of a picture file, or nullopt when Image::Load fails, so a
    // missing or unreadable picture makes a comparison fail rather than crash.
    std::optional<std::pair<int, int>> SizeOf(const fs::path& picture) const {
        auto image = Image::Load(picture);
        if (!image) return std::nullopt;
        return std::pair{image->Width(), image->Height()};
    }
    // The unpacked books in this process's folder below the test's temporary folder.
    std::size_t UnpackedBooks() const { return Entries(ProcessTempFolder()).size(); }
};

}  // namespace

// The middle one of three chosen books cannot be read: it gets one box and no row. The same path,
// later rewritten as a real book, is accepted by a new choice.
TEST_F(AssemblyBookListTest, ADamagedBookAmongThreeGetsTheTasksBoxAndNoRow) {
    auto first = Book("first.epub", {.title = "第一本", .author = "甲", .chapters = 2});
    auto damaged = File("damaged.epub");
    // The file is named like a book, but its content is not a book.
    WriteFile(damaged, "PK\x03\x04 not really a book");
    auto third = Book("third.epub", {.title = "第三本", .author = "丙", .chapters = 4});
    // Filled inside the steps and read after RunMain returns, to check that the unpacked folders
    // go away with the window.
    std::vector<std::string> folders;
    RunMain(Join({
        OpenDetails(),
        {Do([&] { Screenshot(main_, "assembly-details-empty"); }), ChooseBooks({first, damaged.string(), third})},
        Answer(damaged.string() + "\n电子书文件可能损坏！", "confirm", "assembly-damaged-book-box"),
        {WaitRows(2), Do([&] {
             // Rows keep the order of the choice, with the damaged book skipped.
             EXPECT_EQ(Titles(), (std::vector<std::string>{"第一本", "第三本"}));
             EXPECT_EQ(RowControl(0, "authorName")->GetText(), "作者：甲");
             // The size field shows the plain byte count of the file; the third book sits in row 1
             // because the damaged one was skipped.
             EXPECT_EQ(RowControl(1, "fileSize")->GetText(), "大小：" + std::to_string(fs::file_size(third)));
             // The damaged book is not kept, so that a repaired copy can be added later.
             EXPECT_EQ(Books()->AddedFiles(), (std::vector<std::string>{first.string(), third.string()}));
             EXPECT_EQ(Books()->Records().size(), 2u);
             // Both books come from Book(), hence the same rootfile path inside each.
             EXPECT_EQ(Books()->RootfilePaths(), (std::vector<std::string>{"OEBPS/content.opf", "OEBPS/content.opf"}));
             // Adding a book sets no free chapters; they are set later through the chapter window.
             EXPECT_EQ(Books()->FreeChapterCounts(), (std::vector<int>{0, 0}));
             folders = Books()->UnpackFolders();
             ASSERT_EQ(folders.size(), 2u);
             for (const auto& f : folders) EXPECT_TRUE(IsFolder(f)) << f;
             EXPECT_EQ(UnpackedBooks(), 2u) << "nothing of the damaged book stays";
             Screenshot(main_, "assembly-details-two-books");
             // Rewrites the refused path as a valid book while the window stays open, so the next
             // choice shows that a refused file can be chosen again.
             WriteTestBook(damaged, {.title = "修好的书"});
         }),
         ChooseBooks({damaged.string()}), WaitRows(3), Do([&] {
             EXPECT_EQ(Titles(), (std::vector<std::string>{"第一本", "第三本", "修好的书"}));
             EXPECT_EQ(Books()->AddedFiles().back(), damaged.string());
             // Taken again so that the check after RunMain covers all three unpacked folders.
             folders = Books()->UnpackFolders();
             Screenshot(bookPane_, "assembly-book-list-three-rows");
         }),
         CloseMain()},
    }));
    // Exactly one box was shown in the whole run, with the error caption and the path followed by
    // the damage text.
    EXPECT_EQ(boxes_, (std::vector<std::string>{"错误信息|" + damaged.string() + "\n电子书文件可能损坏！"}));
    // The unpacked books go with the window.
    EXPECT_TRUE(GoneSoon(folders));
    EXPECT_EQ(UnpackedBooks(), 0u);
}

// Choosing or dropping a file already in the list is ignored without any box, while new files in
// the same choice are still read.
TEST_F(AssemblyBookListTest, AFileAddedBeforeIsNotReadAgain) {
    auto a = Book("a.epub", {.title = "甲书"});
    auto b = Book("b.epub", {.title = "乙书"});
    RunMain(Join({
        OpenDetails(),
        // The same file twice in one choice is read once.
        {ChooseBooks({a, a}), WaitRows(1), Do([&] {
             EXPECT_EQ(Books()->AddedFiles(), std::vector<std::string>{a.string()});
             EXPECT_EQ(UnpackedBooks(), 1u);
         }),
         ChooseBooks({a}), Do([&] {
             // The choice was taken, and nothing came of it: no task, no box, no row.
             EXPECT_FALSE(TakeFileDialogAnswer());
             EXPECT_EQ(FindWindowOfClass("CProgressWnd"), nullptr);
             EXPECT_FALSE(BoxShowing());
             // Still two items: the one book row plus the extra item of the list.
             EXPECT_EQ(BookList()->GetCount(), 2);
             EXPECT_EQ(UnpackedBooks(), 1u);
         }),
         // Dropping it again does nothing either; a choice with a new file reads only that one.
         Do([&] { DropOn(bookPane_, {a.string()}); }), Do([&] {
             EXPECT_EQ(BookList()->GetCount(), 2);
             EXPECT_EQ(UnpackedBooks(), 1u);
         }),
         ChooseBooks({a, b}), WaitRows(2), Do([&] {
             EXPECT_EQ(Titles(), (std::vector<std::string>{"甲书", "乙书"}));
             EXPECT_EQ(Books()->AddedFiles(), (std::vector<std::string>{a.string(), b.string()}));
             EXPECT_EQ(UnpackedBooks(), 2u);
         }),
         CloseMain()},
    }));
    EXPECT_TRUE(boxes_.empty());
}

// Paths are taken whole, whatever they hold, and ".epub" is recognised without regard to case
// by the dialog and the drop alike; one file that is not an EPUB refuses the whole choice.
TEST_F(AssemblyBookListTest, ChosenAndDroppedFilesAreCheckedByTheirNamesAsAWhole) {
    // A folder name of 150 characters makes the dropped path longer than 128 characters.
    std::string longFolder(150, 'x');
    struct Case {
        const char* what;
        bool drop;
        std::vector<std::string> files;  // below the test's folder
        int rows;                        // rows after it; 0 with the format error
    };
    // The fifth case puts a book in a folder whose name holds ".epub" and spaces, so only the last
    // name of each path may decide.
    const Case cases[] = {
        {"upper-case extension dropped", true, {"UPPER.EPUB"}, 1},
        {"mixed-case extension chosen", false, {"Mixed.Epub"}, 1},
        {"a non-EPUB in the middle of a drop", true, {"one.epub", "notes.txt", "two.epub"}, 0},
        {"a non-EPUB among the chosen", false, {"one.epub", "cover.png"}, 0},
        {"a folder named like a book", false, {"my.epub books/第一 本.epub", "two.epub"}, 2},
        {"a path longer than 128 characters dropped", true, {longFolder + "/long.epub"}, 1},
        {"a name with a line feed dropped", true, {"line\nfeed.epub"}, 1},
    };
    // Each case opens its own window and starts with an empty boxes_, so boxes and rows of one
    // case cannot leak into the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        boxes_.clear();
        std::vector<std::string> paths;
        for (const std::string& name : c.files) {
            auto path = File(name);
            // Only the .txt and .png names get plain text; every other name, whatever its case,
            // becomes a valid book titled by its place in the case.
            if (name.ends_with(".txt") || name.ends_with(".png")) WriteFile(path, "not a book");
            else WriteTestBook(path, {.title = "书" + std::to_string(paths.size())});
            paths.push_back(path.string());
        }
        Steps act = c.drop ? Steps{Do([&] { DropOn(bookPane_, paths); })} : Steps{ChooseBooks(paths)};
        // A refused choice must show the format error box and end with no row; otherwise the step
        // waits for the expected number of rows.
        Steps outcome = c.rows == 0
                            ? Join({Answer(kFormatError, "confirm", "assembly-format-error-box"), {WaitRows(0)}})
                            : Steps{WaitRows(c.rows)};
        RunMain(Join({
            OpenDetails(),
            act,
            outcome,
            {Do([&] {
                 if (c.rows == 0) {
                     // The caption here differs from the one of the damaged-book box.
                     EXPECT_EQ(boxes_, std::vector<std::string>{std::string("错误提示|") + kFormatError});
                     EXPECT_TRUE(Books()->AddedFiles().empty());
                     EXPECT_EQ(UnpackedBooks(), 0u);
                 } else {
                     EXPECT_TRUE(boxes_.empty());
                     // Paths are stored exactly as given, the long folder and the line feed
                     // included.
                     EXPECT_EQ(Books()->AddedFiles(), paths);
                 }
             }),
             CloseMain()},
        }));
        // Removes the test's folder with every file of this case, so the next case starts from
        // nothing.
        fs::remove_all(File(""));
    }
}

// Four books in one choice: a cover below 75×100 or a cover whose shape is not 3:4 each gets one
// box. A 300×400 cover and a book with no cover get none.
TEST_F(AssemblyBookListTest, CoversOfTheWrongSizeOrShapeAreWarnedAbout) {
    // One choice of four books: the boxes come in row order, one for each doubtful cover.
    auto small = Book("small.epub", {.title = "小封面", .coverWidth = 60, .coverHeight = 80});
    // 60×80 is 3:4 but too small, so it gets only the size box; 400×400 is large enough but
    // square, so it gets only the ratio box.
    auto right = Book("right.epub", {.title = "正好", .coverWidth = 300, .coverHeight = 400});
    auto square = Book("square.epub", {.title = "方形", .coverWidth = 400, .coverHeight = 400});
    auto none = Book("none.epub", {.title = "无封面"});
    RunMain(Join({
        OpenDetails(),
        {ChooseBooks({small, right, square, none})},
        Answer(kSmallCover, "confirm", "assembly-small-cover-box"),
        {[&] { return BoxShowing(); },
         Do([&] { Screenshot(main_, "assembly-details-while-covers-are-warned-about"); })},
        Answer(kCoverRatio, "confirm", "assembly-cover-ratio-box"),
        {WaitRows(4), Do([&] {
             EXPECT_EQ(Titles(), (std::vector<std::string>{"小封面", "正好", "方形", "无封面"}));
             // The book without a cover shows 600×800, the size of the default cover it was given.
             const std::pair<int, int> sizes[] = {{60, 80}, {300, 400}, {400, 400}, {600, 800}};
             for (int row = 0; row < 4; ++row) {
                 SCOPED_TRACE(row);
                 // Each row shows its own copy in the temporary folder; a book without a cover
                 // was given the default one when it was read.
                 fs::path shown = CoverShown(row);
                 EXPECT_EQ(shown.parent_path(), DataFolder("tmp"));
                 EXPECT_EQ(SizeOf(shown), sizes[row]);
                 // A row's cover-load button carries the first record field of its book, the path
                 // of its cover file, which the custom-cover test writes over.
                 EXPECT_EQ(RowControl(row, "btnLoadCover")->GetUserData(), Books()->Records()[row][0]);
             }
             Screenshot(bookPane_, "assembly-book-list-covers");
         }),
         CloseMain()},
    }));
    // The warning boxes follow the row order of the choice.
    EXPECT_EQ(boxes_, (std::vector<std::string>{std::string("提示信息|") + kSmallCover,
                                                std::string("提示信息|") + kCoverRatio}));
}

// Rows are told apart by their place, not their title: two books of one title keep their own
// cover copies, free chapters and unpacked folders through a deletion.
TEST_F(AssemblyBookListTest, TwoBooksOfOneTitleKeepTheirOwnCountsAndCovers) {
    // The two books share a title but differ in author, chapter count and cover size, so every
    // check can tell which book a row holds.
    auto first =
        Book("first.epub", {.title = "同名书", .author = "甲", .chapters = 3, .coverWidth = 300, .coverHeight = 400});
    auto second =
        Book("second.epub", {.title = "同名书", .author = "乙", .chapters = 5, .coverWidth = 330, .coverHeight = 440});
    std::vector<std::string> folders, covers;
    RunMain(Join({
        OpenDetails(),
        {ChooseBooks({first, second}), WaitRows(2), Do([&] {
             folders = Books()->UnpackFolders();
             covers = {CoverShown(0), CoverShown(1)};
             // Equal titles still give two separate cover copies.
             EXPECT_NE(covers[0], covers[1]);
             for (const auto& cover : covers) EXPECT_EQ(fs::path(cover).parent_path(), DataFolder("tmp"));
             EXPECT_EQ(SizeOf(covers[0]), (std::pair{300, 400}));
             EXPECT_EQ(SizeOf(covers[1]), (std::pair{330, 440}));
         })},
        OpenChapters(1),
        {Do([&] {
             // The second row's own book: five chapters.
             EXPECT_EQ(AsContainer(Control(chapters_, "ContentList"))->GetCount(), 5);
             // Ticking chapter 1 makes the first two chapters free, as the count of 2 below and
             // the check images at the end show.
             ClickControl(ChapterCheckBox(1));
         }),
         Do([&] { ClickControl(Control(chapters_, "confirmBtn")); }),
         [&] { return !FindWindowOfClass("VellContentListWnd"); }, Do([&] {
             // Only the second book's count changed; the first keeps 0.
             EXPECT_EQ(Books()->FreeChapterCounts(), (std::vector<int>{0, 2}));
             ClickControl(RowControl(0, "delBtn"));
         })},
        Answer("是否删除该电子书？", "no", "assembly-delete-question"),
        {Do([&] {
            // The "no" answer kept both books: two rows plus the extra list item.
            EXPECT_EQ(BookList()->GetCount(), 3);
            Screenshot(main_, "assembly-same-title-rows");
            ClickControl(RowControl(0, "delBtn"));
        })},
        // Escape is no refusal: the book goes.
        Answer("是否删除该电子书？", "escape"),
        {WaitRows(1), Do([&] {
             // Row 0 is now the second book, told by its author since both titles are equal.
             EXPECT_EQ(RowControl(0, "authorName")->GetText(), "作者：乙");
             EXPECT_EQ(Books()->FreeChapterCounts(), std::vector<int>{2});
             EXPECT_EQ(Books()->AddedFiles(), std::vector<std::string>{second.string()});
             EXPECT_EQ(Books()->UnpackFolders(), std::vector<std::string>{folders[1]});
             EXPECT_EQ(Books()->Records().at(0).size(), 5u + 5u);
             // The deleted book's unpacked folder is removed at once, not only when the window
             // closes.
             EXPECT_FALSE(Exists(folders[0]));
             EXPECT_TRUE(IsFolder(folders[1]));
             EXPECT_EQ(CoverShown(0), covers[1]);
             EXPECT_TRUE(Exists(covers[1]));
             auto* chapters = As<CButtonUI>(RowControl(0, "setContentBtn"));
             // After its free chapters were set, the row's chapter button shows this normal image.
             EXPECT_EQ(chapters->GetNormalImage(), "readNormal_s.png");
         })},
        // Its chapter window shows its own two free chapters.
        OpenChapters(0),
        {Do([&] {
             EXPECT_EQ(CheckImage(0), "check_box_y.png");
             EXPECT_EQ(CheckImage(1), "check_box_y.png");
             EXPECT_EQ(CheckImage(2), "check_box_n.png");
             ClickControl(Control(chapters_, "backBtn"));
         }),
         [&] { return !FindWindowOfClass("VellContentListWnd"); }, CloseMain()},
    }));
    // Both delete questions, one answered no and one escaped, were shown with the same caption.
    EXPECT_EQ(boxes_, (std::vector<std::string>{"提示信息|是否删除该电子书？", "提示信息|是否删除该电子书？"}));
}

// The display copy of a cover is named after the title, cleaned so that it stays a file of
// the temporary folder, with a part of its own so that equal titles do not meet.
TEST(AssemblyCoverCopyName, StaysOneFileOfTheFolderWhateverTheTitle) {
    // These titles hold path separators, dot names, control characters, an empty title and one of
    // over 600 characters. Each must still give one valid file name.
    const std::string titles[] = {
        "../../etc/passwd",     "..", ".",        "a/b\\c:d",
        "行\n换\t控\x01制\x7f", "",   "普通书名", std::string(300, 'w') + "/" + std::string(300, 'z')};
    for (const std::string& title : titles) {
        SCOPED_TRACE(title);
        std::string name = CBookListWnd::CoverCopyName(title, "/unpack/{G}/OEBPS/images/cover.jpeg");
        EXPECT_TRUE(name.ends_with(".jpeg")) << name;
        // The search string is built with its length of 4 so that the NUL character is among the
        // searched ones; a plain literal would end before it.
        EXPECT_EQ(name.find_first_of(std::string("/\\:\0", 4)), std::string::npos) << name;
        for (unsigned char c : name) EXPECT_TRUE(c >= 0x20 && c != 0x7f) << name;
        EXPECT_NE(name, ".");
        EXPECT_NE(name, "..");
        // Joining the name to a folder must not change under lexical normalisation, which rules
        // out names that climb out of the folder or collapse.
        EXPECT_EQ(fs::path("/data/tmp") / name, (fs::path("/data/tmp") / name).lexically_normal());
        EXPECT_LE(name.size(), 255u) << "a file name the file system takes";
        // Two calls with equal arguments must give different names, so the part of its own is made
        // per call, not from the title or path.
        EXPECT_NE(name, CBookListWnd::CoverCopyName(title, "/unpack/{G}/OEBPS/images/cover.jpeg"));
    }
    // The extension comes from the last name of the cover path only: without a dot there, the name
    // has no dot, even if a folder holds one.
    EXPECT_EQ(CBookListWnd::CoverCopyName("普通书名", "/u/cover").find('.'), std::string::npos);
    EXPECT_EQ(CBookListWnd::CoverCopyName("普通书名", "/u/c.d/cover").find('.'), std::string::npos);
    // The cleaned title starts the name.
    EXPECT_EQ(CBookListWnd::CoverCopyName("普通书名", "/u/cover.png").rfind("普通书名", 0), 0u);
}

// Each case adds one book with a 150×200 cover and picks a custom cover through the row's button.
// Only an accepted picture changes the cover file and the shown copy.
TEST_F(AssemblyBookListTest, ACustomCoverReplacesTheBooksCoverOnlyWhenItIsAGoodPicture) {
    // 300×400 is 3:4 and large enough; 60×80 is too small; 400×400 is square; 1200×1600 is 3:4 but
    // too large.
    SaveImage(File("good.png"), 300, 400, 10);
    SaveImage(File("tiny.png"), 60, 80, 20);
    SaveImage(File("square.jpg"), 400, 400, 30);
    SaveImage(File("huge.png"), 1200, 1600, 40);
    WriteFile(File("broken.png"), "not a picture");
    struct Case {
        const char* what;
        std::vector<std::string> chosen;
        std::vector<std::pair<std::string, std::string>> boxes;  // text and the answer
        std::optional<std::pair<int, int>> coverAfter;           // nullopt: unchanged
    };
    const Case cases[] = {
        {"a 3:4 picture", {File("good.png")}, {}, std::pair{300, 400}},
        {"cancelled", {}, {}, std::nullopt},
        {"too small, refused",
         {File("tiny.png")},
         {{"图片尺寸小于75×100像素，显示可能会不清晰，是否继续？", "no"}},
         std::nullopt},
        {"too large, refused",
         {File("huge.png")},
         {{"图片尺寸太大，可能导致生成的应用程序文件过大，是否继续？", "no"}},
         std::nullopt},
        {"square, accepted",
         {File("square.jpg")},
         {{"图片的长宽比例不等于3:4，显示会失真，是否继续？", "yes"}},
         std::pair{400, 400}},
        {"not a picture",
         {File("broken.png")},
         {{"选择的图片可能损坏！", "confirm"}, {"上传自定义封面失败！", "confirm"}},
         std::nullopt},
    };
    auto book = Book("book.epub", {.title = "换封面", .coverWidth = 150, .coverHeight = 200});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        boxes_.clear();
        fs::path cover;
        std::string shownBefore;
        std::vector<std::string> coverFolder;
        Steps answers;
        // The boxes are answered in the listed order; an empty list leaves no answer steps.
        for (const auto& [text, answer] : c.boxes) answers = Join({answers, Answer(text, answer)});
        RunMain(Join({
            OpenDetails(),
            {ChooseBooks({book}), WaitRows(1), Do([&] {
                 // The cover file inside the unpacked book; an accepted custom picture is written
                 // over it.
                 cover = Books()->Records()[0][0];
                 shownBefore = CoverShown(0);
                 coverFolder = Entries(cover.parent_path());
                 // Queued before the click, so the dialog opened by the button takes it.
                 QueueFileDialogAnswer(c.chosen);
                 ClickControl(RowControl(0, "btnLoadCover"));
             })},
            answers,
            {WaitRows(1), Do([&] {
                 // A case that changes nothing keeps the book's own 150×200 cover.
                 EXPECT_EQ(SizeOf(cover), (c.coverAfter ? *c.coverAfter : std::pair{150, 200}));
                 // The new cover was written in place of the old one: no other file appeared.
                 EXPECT_EQ(Entries(cover.parent_path()), coverFolder);
                 if (c.coverAfter) {
                     // An accepted cover gets a new display copy in the temporary folder, so the
                     // path the row shows changes.
                     EXPECT_NE(CoverShown(0), shownBefore);
                     EXPECT_EQ(fs::path(CoverShown(0)).parent_path(), DataFolder("tmp"));
                     EXPECT_EQ(SizeOf(CoverShown(0)), c.coverAfter);
                 } else {
                     EXPECT_EQ(CoverShown(0), shownBefore);
                 }
             }),
             CloseMain()},
        }));
        std::vector<std::string> seen;
        // Keeps only the text after the caption, so the check covers the texts and their order
        // while ignoring the captions.
        for (const std::string& box : boxes_) seen.push_back(box.substr(box.find('|') + 1));
        std::vector<std::string> texts;
        for (const auto& [text, answer] : c.boxes) texts.push_back(text);
        EXPECT_EQ(seen, texts);
    }
}

// The picture pane takes only a 72×72 picture: it copies the picture to a PNG in the temporary
// data folder and shows it. A refusal leaves the last accepted picture.
TEST_F(AssemblyBookListTest, ThePicturePaneTakesOnlyA72By72Picture) {
    SaveImage(File("icon.jpg"), 72, 72, 200);
    SaveImage(File("other.png"), 72, 72, 60);
    // One pixel too tall, so it is refused on size alone.
    SaveImage(File("tall.png"), 72, 73);
    WriteFile(File("notes.txt"), "not a picture");
    std::string firstCopy;
    // Checks an accepted copy: a PNG in the temporary folder even for the JPEG source, 72×72, and
    // shown by the pane's image control.
    auto accepted = [&](const std::string& copy) {
        EXPECT_TRUE(copy.ends_with(".png")) << copy;
        EXPECT_EQ(fs::path(copy).parent_path(), DataFolder("tmp"));
        auto image = Image::Load(copy);
        ASSERT_TRUE(image) << copy;
        EXPECT_EQ(image->Width(), 72);
        EXPECT_EQ(image->Height(), 72);
        EXPECT_EQ(Control(picturePane_, "coverImg")->GetBkImage(), copy);
    };
    RunMain(Join({
        OpenDetails(),
        {Do([&] {
            EXPECT_EQ(Picture()->PicturePath(), "");
            DropOn(picturePane_, {File("tall.png")});
        })},
        Answer("图片大小必须为72×72像素！", "confirm", "assembly-picture-size-box"),
        {Do([&] { DropOn(picturePane_, {File("notes.txt")}); })},
        Answer("加载失败，格式错误或者图片可能损坏！", "confirm", "assembly-picture-unreadable-box"),
        {Do([&] {
             EXPECT_EQ(Picture()->PicturePath(), "");
             // Of two dropped files only the first counts.
             DropOn(picturePane_, {File("icon.jpg"), File("tall.png")});
         }),
         Do([&] {
             // The first file was accepted, so no box appears though the second would be refused.
             EXPECT_FALSE(BoxShowing());
             firstCopy = Picture()->PicturePath();
             accepted(firstCopy);
             Screenshot(picturePane_, "assembly-picture-pane");
             Screenshot(main_, "assembly-details-with-picture");
             DropOn(picturePane_, {File("tall.png")});
         })},
        // A refused picture leaves the accepted one; a second good one gets a copy of its own.
        Answer("图片大小必须为72×72像素！"),
        {Do([&] {
             EXPECT_EQ(Picture()->PicturePath(), firstCopy);
             DropOn(picturePane_, {File("other.png")});
         }),
         Do([&] {
             // The second good picture gets a new copy path, and the first copy stays on disk.
             EXPECT_NE(Picture()->PicturePath(), firstCopy);
             accepted(Picture()->PicturePath());
             EXPECT_TRUE(Exists(firstCopy));
         }),
         CloseMain()},
    }));
    // All three refusals used the error caption, in the order they happened.
    EXPECT_EQ(boxes_, (std::vector<std::string>{"错误信息|图片大小必须为72×72像素！",
                                                "错误信息|加载失败，格式错误或者图片可能损坏！",
                                                "错误信息|图片大小必须为72×72像素！"}));
}
