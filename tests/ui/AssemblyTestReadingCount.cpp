// The progress window of the book list while books are read, against the development service
// and driven by input: under its text it says which book of how many is being read.
#include "platform/FileSystem.h"
#include "support/ui/UiTestKit.h"
#include "toolkit/CContainerUI.h"
#include "toolkit/WindowApi.h"

using namespace vell;
using namespace vell::test;

namespace {

// The progress window's second line, empty while it is hidden.
std::string CountLine(HWND progress) {
    CControlUI* count = Control(progress, "labelCount");
    return count && count->IsVisible() ? count->GetText() : std::string();
}

class AssemblyReadingCountTest : public DetailsWindowTest {};

}  // namespace

// The box about the damaged second book is shown while the progress window is still up, and
// by then both books are read: the window says so under its unchanged first line.
TEST_F(AssemblyReadingCountTest, TheProgressWindowCountsTheBooksBeingRead) {
    auto good = Book("good.epub", {.title = "好书", .chapters = 3});
    auto damaged = File("damaged.epub");
    WriteFile(damaged, "PK\x03\x04 not really a book");

    // Every line the window shows, as often as it can be looked at, while the books are read.
    std::vector<std::string> seen;
    bool read = false;
    ScriptedSteps watch({[&] {
                            if (HWND progress = FindWindowOfClass("CProgressWnd")) {
                                std::string line = CountLine(progress);
                                if (!line.empty() && (seen.empty() || seen.back() != line)) seen.push_back(line);
                            }
                            return read;
                        }},
                        5, 60000);
    RunMain(Join({
        OpenDetails(),
        {ChooseBooks({good, damaged.string()}), [] { return BoxShowing(); }, Do([&] {
             HWND progress = FindWindowOfClass("CProgressWnd");
             ASSERT_NE(progress, nullptr);
             EXPECT_EQ(TextOf(progress, "labelText"), "正在处理，请稍后...");
             EXPECT_EQ(CountLine(progress), "第 2 本，共 2 本");
             EXPECT_EQ(Control(progress, "labelText")->GetPos(), (RECT{0, 92, 230, 132}));
             EXPECT_EQ(Control(progress, "labelCount")->GetPos(), (RECT{0, 132, 230, 152}));
             RECT placed;
             GetWindowRect(progress, &placed);
             EXPECT_EQ(placed.Width(), 230);
             EXPECT_EQ(placed.Height(), 160);
             Screenshot(progress, "assembly-reading-count");
         })},
        Answer(damaged.string() + "\n电子书文件可能损坏！", "confirm"),
        {WaitRows(1), Do([&] {
             read = true;
             EXPECT_EQ(RowControl(0, "bookName")->GetText(), "好书");
         }),
         CloseMain()},
    }));
    ASSERT_FALSE(seen.empty());
    // Whatever the watch caught, the count only went forwards and ended at the last book.
    EXPECT_EQ(seen.back(), "第 2 本，共 2 本");
    EXPECT_LE(seen.size(), 2u);
    if (seen.size() == 2) {
        EXPECT_EQ(seen.front(), "第 1 本，共 2 本");
    }
    EXPECT_EQ(boxes_, (std::vector<std::string>{"错误信息|" + damaged.string() + "\n电子书文件可能损坏！"}));
}
