// Files that are not regular files, given to the windows as books, pictures and covers: a FIFO
// would keep "正在处理，请稍后..." up for ever and /dev/zero would never end; each is refused at
// once with the box its kind of bad input gets.
#include <sys/stat.h>

#include "app/FileDialogAnswers.h"
#include "platform/FileSystem.h"
#include "support/ui/UiTestKit.h"
#include "ui/CBookListWnd.h"
#include "ui/PictureWnd.h"

using namespace vell;
using namespace vell::test;
namespace fs = std::filesystem;

namespace {

class BookListOddFilesTest : public DetailsWindowTest {
protected:
    // Makes a named pipe at the test file path, creating its folder first because mkfifo does not;
    // a failed mkfifo fails the test but the path is still returned.
    fs::path Fifo(const std::string& name) {
        fs::path path = File(name);
        fs::create_directories(path.parent_path());
        EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
        return path;
    }
};

}  // namespace

TEST_F(BookListOddFilesTest, AFifoNamedLikeABookGetsTheDamagedBookBox) {
    fs::path fifo = Fifo("x.epub");
    auto good = Book("good.epub", {.title = "好书"});
    // The FIFO comes first in the choice, so its box must be answered before the good book's row
    // appears; it is then the only row and the only added file.
    RunMain(Join({
        OpenDetails(),
        {ChooseBooks({fifo.string(), good})},
        Answer(fifo.string() + "\n电子书文件可能损坏！", "confirm", "booklist-fifo-book-box"),
        {WaitRows(1), Do([&] {
             EXPECT_EQ(Books()->AddedFiles(), std::vector<std::string>{good});
             EXPECT_EQ(RowControl(0, "bookName")->GetText(), "好书");
         }),
         CloseMain()},
    }));
    // boxes_ records each box as title|text, so exactly one error box, for the FIFO, was shown.
    EXPECT_EQ(boxes_, (std::vector<std::string>{"错误信息|" + fifo.string() + "\n电子书文件可能损坏！"}));
}

TEST_F(BookListOddFilesTest, ThePicturePaneRefusesWhatIsNotARegularFile) {
    fs::path fifo = Fifo("fifo.png");
    fs::create_directories(File("folder.png"));
    // The link looks like a picture file, but its target is a device that reads without end.
    fs::create_symlink("/dev/zero", File("zero.png"));
    const char kBad[] = "加载失败，格式错误或者图片可能损坏！";
    Steps steps = OpenDetails();
    // Each odd file is dropped in turn and its error box answered before the next drop, which
    // gives three identical boxes and leaves the picture path empty.
    for (const fs::path& odd : {fifo, File("folder.png"), File("zero.png")}) {
        steps.push_back(Do([this, odd] { DropOn(picturePane_, {odd.string()}); }));
        steps = Join({steps, Answer(kBad)});
    }
    steps.push_back(Do([&] { EXPECT_EQ(Picture()->PicturePath(), ""); }));
    steps.push_back(CloseMain());
    RunMain(steps);
    EXPECT_EQ(boxes_, std::vector<std::string>(3, std::string("错误信息|") + kBad));
}

TEST_F(BookListOddFilesTest, ACustomCoverThatIsAFifoIsRefused) {
    fs::path fifo = Fifo("cover.png");
    auto book = Book("book.epub", {.title = "换封面", .coverWidth = 150, .coverHeight = 200});
    std::string shownBefore;
    RunMain(Join({
        OpenDetails(),
        {ChooseBooks({book}), WaitRows(1), Do([&] {
             // The current cover is kept so the check after both boxes can show that the refusal
             // changed nothing.
             shownBefore = RowControl(0, "detailBtn")->GetBkImage();
             // The answer is queued before the click, so the dialog opened by the button returns
             // the FIFO.
             QueueFileDialogAnswer({fifo.string()});
             ClickControl(RowControl(0, "btnLoadCover"));
         })},
        Answer("选择的图片可能损坏！"),
        Answer("上传自定义封面失败！"),
        {WaitRows(1), Do([&] { EXPECT_EQ(RowControl(0, "detailBtn")->GetBkImage(), shownBefore); }), CloseMain()},
    }));
}
