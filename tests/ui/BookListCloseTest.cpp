// The book list goes while its book reader still has boxes to show: the details window or the
// main window closed in the middle of the reader's error boxes. The reader stops, the box it
// waits for is answered as closed, and nothing of the reader runs on after its window.
#include "app/FileDialogAnswers.h"
#include "platform/FileSystem.h"
#include "platform/Folders.h"
#include "platform/MessageQueue.h"
#include "support/ui/UiTestKit.h"
#include "toolkit/CPaintManagerUI.h"
#include "toolkit/WindowApi.h"
#include "ui/CBookListWnd.h"
#include "ui/ContentProcessWnd.h"
#include "ui/MainFrame.h"

using namespace vell;
using namespace vell::test;
namespace fs = std::filesystem;

namespace {

const char kDamaged[] = "电子书文件可能损坏！";

class BookListCloseTest : public DetailsWindowTest {
protected:
    // Books that each give the reader a box of its own.
    std::vector<std::string> DamagedBooks(int count) {
        std::vector<std::string> paths;
        for (int i = 0; i < count; ++i) {
            auto path = File("damaged" + std::to_string(i) + ".epub");
            WriteFile(path, "PK\x03\x04 not really a book " + std::to_string(i));
            paths.push_back(path.string());
        }
        return paths;
    }
    static bool BoxSays(const std::string& text) {
        HWND box = FindWindowOfClass("VellMsgBox");
        return box && TextOf(box, "msg") == text;
    }
    std::size_t UnpackedBooks() const { return ListFolder(ProcessTempFolder()).size(); }
    // The folders go on a thread of their own: waits a while for them.
    bool NothingUnpackedSoon() const {
        for (int wait = 0; wait < 300 && UnpackedBooks() != 0; ++wait) SDL_Delay(10);
        return UnpackedBooks() == 0;
    }
    // A few ticks more of every loop, in which a reader that lived on would ask again.
    Step Linger(int ticks) {
        auto left = std::make_shared<int>(ticks);
        return [left] { return --*left <= 0; };
    }
};

}  // namespace

TEST_F(BookListCloseTest, ClosingTheDetailsWindowWhileTheReaderShowsABoxEndsTheReader) {
    auto books = DamagedBooks(6);
    RunMain(Join({
        OpenDetails(),
        {ChooseBooks(books),
         // The first of six boxes is up, five more are to come: the details window goes now.
         [&] { return BoxSays(books[0] + "\n" + kDamaged); }, Do([&] { DestroyWindow(details_); }),
         [] { return FindWindowOfClass(ContentProcessWnd::kClassName) == nullptr; }, Linger(20), Do([&] {
             EXPECT_FALSE(BoxShowing()) << "the reader asked again after its window went";
             EXPECT_EQ(FindWindowOfClass("CProgressWnd"), nullptr);
             EXPECT_TRUE(NothingUnpackedSoon());
         }),
         CloseMain()},
    }));
}

TEST_F(BookListCloseTest, ClosingTheMainWindowWhileTheReaderShowsABoxEndsTheReader) {
    auto books = DamagedBooks(6);
    RunMain(Join({
        OpenDetails(),
        {ChooseBooks(books), [&] { return BoxSays(books[0] + "\n" + kDamaged); },
         // As a shut-down does: every window goes at once, the box and its owner included.
         Do([&] { DestroyWindow(main_); })},
    }));
    // The loops have ended; a reader that lived on would find its prompt gone.
    for (int i = 0; i < 20; ++i) {
        CPaintManagerUI::ProcessPendingMessages();
        SDL_Delay(10);
    }
    ResetQuit();
    EXPECT_FALSE(BoxShowing());
    EXPECT_TRUE(NothingUnpackedSoon());
}

// A quit request (a signal, the desktop's log-out) ends every loop while a box shows; the
// windows go only afterwards, when the window system shuts down.
TEST_F(BookListCloseTest, AQuitWhileTheReaderShowsABoxLeavesNothingRunning) {
    auto books = DamagedBooks(6);
    HWND main = nullptr;
    ScriptedSteps script(
        Join({OpenDetails(), {ChooseBooks(books), [&] { return BoxSays(books[0] + "\n" + kDamaged); }, Do([&] {
                                  main = main_;
                                  PostQuitMessage(0);
                              })}}),
        25, 20000);
    auto* frame = new MainFrame;
    ASSERT_NE(frame->Create(nullptr, "Quillora", WS_OVERLAPPEDWINDOW, WS_EX_APPWINDOW, 0, 0, 600, 800), nullptr);
    frame->ShowWindow(true);
    RunUntilQuit();
    ASSERT_TRUE(script.Finished());
    // What the program's end does after its loop: every window goes.
    ASSERT_TRUE(IsWindow(main));
    DestroyWindow(main);
    RunUntilQuit();
    EXPECT_FALSE(BoxShowing());
    EXPECT_TRUE(NothingUnpackedSoon());
}
