// The progress window's second line, "第 n 本，共 m 本", and the BookCount that feeds it from a
// task's threads: what the line shows for the messages, where it sits, and what is posted when.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "app/BookCount.h"
#include "app/CProgressWnd.h"
#include "app/MessageNumbers.h"
#include "platform/Image.h"
#include "support/app/WindowTestKit.h"
#include "support/platform/MessageSink.h"
#include "support/platform/TempDir.h"
#include "toolkit/WindowApi.h"

using namespace vell;
using namespace vell::test;

namespace {

class ProgressWndCountTest : public ::testing::Test {
protected:
    void SetUp() override { ResetQuit(); }
    void TearDown() override { ResetQuit(); }

    // A progress window of the given size showing `text`, as ShowProgress leaves it before its
    // loop; DestroyWindow deletes it.
    static HWND Open(const std::string& text, int w = 230, int h = 160) {
        auto* progress = new CProgressWnd;
        HWND hwnd = progress->Create(nullptr, "ProgressWnd", WS_VISIBLE | WS_OVERLAPPEDWINDOW, 0, 0, 0, w, h);
        EXPECT_NE(hwnd, nullptr);
        progress->SetProgressText(text);
        return hwnd;
    }
    // The second line as shown: empty while it is hidden.
    static std::string Line(HWND hwnd) {
        CControlUI* count = FindControlIn(hwnd, "labelCount");
        return count && count->IsVisible() ? count->GetText() : std::string();
    }
};

std::vector<std::pair<WPARAM, LPARAM>> Counts(const MessageSink& sink) {
    std::vector<std::pair<WPARAM, LPARAM>> counts;
    for (const MSG& m : sink.Of(WM_BOOK_COUNT)) counts.push_back({m.wParam, m.lParam});
    return counts;
}

bool Intersect(const RECT& a, const RECT& b) {
    return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

// Whether rows [top, bottom) of two pictures of one size are the same.
bool SameRows(const Image& a, const Image& b, int top, int bottom) {
    const std::size_t stride = static_cast<std::size_t>(a.Width()) * 4;
    for (int y = top; y < bottom; ++y)
        for (std::size_t x = 0; x < stride; ++x)
            if (a.Pixels()[y * stride + x] != b.Pixels()[y * stride + x]) return false;
    return true;
}

}  // namespace

TEST_F(ProgressWndCountTest, TheLineFollowsTheCountsAndIgnoresOnesThatGoBackOrBeyond) {
    HWND hwnd = Open("正在处理，请稍后...");
    EXPECT_EQ(Line(hwnd), "") << "no second line before a count";
    struct Step {
        WPARAM n;
        LPARAM m;
        const char* line;  // the line after the message
        const char* why;
    };
    const Step steps[] = {
        {0, 3, "", "book 0 is no book"},
        {1, 0, "", "a run without books"},
        {4, 3, "", "beyond the total"},
        {1, 3, "第 1 本，共 3 本", "the first count"},
        {2, 3, "第 2 本，共 3 本", "the next book"},
        {1, 3, "第 2 本，共 3 本", "a late count of a book before"},
        {4, 3, "第 2 本，共 3 本", "beyond the total"},
        {0, 3, "第 2 本，共 3 本", "book 0"},
        {3, 5, "第 2 本，共 3 本", "another total"},
        {2, 3, "第 2 本，共 3 本", "the same book again"},
        {3, 3, "第 3 本，共 3 本", "the last book"},
        {static_cast<WPARAM>(-1), 3, "第 3 本，共 3 本", "a number that is no int"},
    };
    for (const Step& s : steps) {
        EXPECT_EQ(SendMessage(hwnd, WM_BOOK_COUNT, s.n, s.m), 0);
        EXPECT_EQ(Line(hwnd), s.line) << s.why << ": " << s.n << " of " << s.m;
    }
    // The first line is left alone.
    EXPECT_EQ(FindControlIn(hwnd, "labelText")->GetText(), "正在处理，请稍后...");
    DestroyWindow(hwnd);
}

// The sign-in, registration and merchant windows get no count and keep one line.
TEST_F(ProgressWndCountTest, WindowsWithoutCountsKeepOneLine) {
    struct Case {
        const char* text;
        int w, h;
    };
    const Case cases[] = {
        {"正在登陆，请稍后...", 180, 120},
        {"正在注册，请稍后...", 230, 160},
        {"正在获取数据，请稍后...", 180, 120},
        {"正在获取数据，请稍后...", 50, 50},
    };
    for (const Case& c : cases) {
        HWND hwnd = Open(c.text, c.w, c.h);
        // A few frames of the animation go by.
        for (int tick = 0; tick < 3; ++tick) SendMessage(hwnd, WM_TIMER, 1, 0);
        EXPECT_EQ(Line(hwnd), "") << c.text;
        ASSERT_NE(FindControlIn(hwnd, "labelCount"), nullptr);
        EXPECT_FALSE(FindControlIn(hwnd, "labelCount")->IsVisible()) << c.text;
        DestroyWindow(hwnd);
    }
}

// The second line goes under the first without moving it or the animation, inside the window,
// also when the first line is longer than the window is wide.
TEST_F(ProgressWndCountTest, TheSecondLineLeavesTheFirstWhereItWasAndStaysInside) {
    struct Case {
        const char* text;
        const char* screenshot;
    };
    const Case cases[] = {
        {"正在加密，请稍后...", "progress-count-lock"},
        {"正在处理，请稍后...正在处理，请稍后...正在处理，请稍后...", "progress-count-long-text"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        HWND hwnd = Open(c.text);
        auto before = Image::Load(Screenshot(hwnd, std::string(c.screenshot) + "-before"));
        const RECT frame = FindControlIn(hwnd, "progress")->GetPos();
        const RECT text = FindControlIn(hwnd, "labelText")->GetPos();
        SendMessage(hwnd, WM_BOOK_COUNT, 12, 100);
        ASSERT_EQ(Line(hwnd), "第 12 本，共 100 本");
        auto after = Image::Load(Screenshot(hwnd, c.screenshot));

        EXPECT_EQ(FindControlIn(hwnd, "progress")->GetPos(), frame);
        EXPECT_EQ(FindControlIn(hwnd, "labelText")->GetPos(), text);
        EXPECT_EQ(text, (RECT{0, 92, 230, 132}));
        const RECT count = FindControlIn(hwnd, "labelCount")->GetPos();
        RECT client;
        GetClientRect(hwnd, &client);
        EXPECT_EQ(count, (RECT{0, 132, 230, 152}));
        EXPECT_TRUE(count.left >= client.left && count.right <= client.right && count.top >= client.top &&
                    count.bottom <= client.bottom);
        EXPECT_FALSE(Intersect(count, text));
        EXPECT_FALSE(Intersect(count, frame));
        // In the pictures: everything above the second line's band and below it stays as it
        // was, and the band now shows something.
        ASSERT_TRUE(before && after);
        ASSERT_EQ(after->Width(), 230);
        ASSERT_EQ(after->Height(), 160);
        EXPECT_TRUE(SameRows(*before, *after, 0, count.top));
        EXPECT_TRUE(SameRows(*before, *after, count.bottom, 160));
        EXPECT_FALSE(SameRows(*before, *after, count.top, count.bottom));
        DestroyWindow(hwnd);
    }
}

// As in the program: the task starts before the window exists, so its first counts wait for
// the window; later ones come from another thread while the window's loop runs.
TEST_F(ProgressWndCountTest, CountsFromTheTaskReachTheWindowBeforeAndDuringItsLoop) {
    TempDir dir;
    WriteFile(dir / "test_wnd.xml", TestWindowSkin(""));
    auto* owner = new SkinnedTestWindow(dir.path());
    owner->Create(nullptr, "VellTest", WS_VISIBLE | WS_OVERLAPPEDWINDOW, 0, 100, 100, 600, 400);
    HWND ownerHandle = *owner;
    auto* progress = new CProgressWnd;
    std::shared_ptr<BookCount> count = progress->Count();
    std::thread([count] { count->Begin(3); }).join();

    std::vector<std::string> seen;
    std::thread worker;
    ScriptedSteps script({
        [&] {
            HWND shown = FindTopWindow("正在加密，请稍后...");
            if (!shown || Line(shown).empty()) return false;
            seen.push_back(Line(shown));
            worker = std::thread([count] {
                count->BookDone();
                count->BookDone();
            });
            return true;
        },
        [&] {
            HWND shown = FindTopWindow("正在加密，请稍后...");
            if (!shown || Line(shown) != "第 3 本，共 3 本") return false;
            seen.push_back(Line(shown));
            Screenshot(shown, "progress-count-during-loop");
            return PostMessage(ownerHandle, WM_LOCK_DONE, 0, reinterpret_cast<LPARAM>(progress));
        },
    });
    owner->onMessage = [](UINT msg, WPARAM, LPARAM lParam) {
        if (msg != WM_LOCK_DONE) return false;
        reinterpret_cast<CProgressWnd*>(lParam)->Close();
        return true;
    };
    ShowProgress(progress, ownerHandle, ownerHandle, "正在加密，请稍后...", 230, 160);
    if (worker.joinable()) worker.join();
    EXPECT_TRUE(script.Finished());
    EXPECT_EQ(seen, (std::vector<std::string>{"第 1 本，共 3 本", "第 3 本，共 3 本"}));
    // The window is gone and the task still holds the count: later counts go nowhere.
    count->BookDone();
    MSG msg;
    while (MessageQueue::ForThisThread()->Peek(msg)) DispatchMessage(msg);
    DestroyWindow(ownerHandle);
    delete owner;
}

TEST_F(ProgressWndCountTest, BookCountPostsEachBookOnceInOrder) {
    struct Case {
        const char* what;
        int total;
        int doneBeforeAttach;
        int doneAfterAttach;
        std::vector<std::pair<WPARAM, LPARAM>> posted;
    };
    const Case cases[] = {
        {"three books, attached first", 3, 0, 3, {{1, 3}, {2, 3}, {3, 3}}},
        {"one book", 1, 0, 1, {{1, 1}}},
        {"no books", 0, 0, 2, {}},
        {"more done than there are books", 2, 0, 5, {{1, 2}, {2, 2}}},
        // The window came late: it is told the book under way then, and what follows.
        {"attached after two of four", 4, 2, 2, {{3, 4}, {4, 4}}},
        {"attached after all of them", 3, 3, 0, {{3, 3}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MessageSink sink;
        BookCount count;
        count.Begin(c.total);
        for (int i = 0; i < c.doneBeforeAttach; ++i) count.BookDone();
        count.Attach(sink.hwnd());
        for (int i = 0; i < c.doneAfterAttach; ++i) count.BookDone();
        sink.Drain();
        EXPECT_EQ(Counts(sink), c.posted);
    }
}

TEST_F(ProgressWndCountTest, BookCountPostsNothingWithoutAWindowOrAfterItWent) {
    MessageSink sink;
    BookCount count;
    count.Begin(3);
    count.BookDone();
    count.Attach(sink.hwnd());
    count.Attach(nullptr);
    count.BookDone();
    count.BookDone();
    sink.Drain();
    EXPECT_EQ(Counts(sink), (std::vector<std::pair<WPARAM, LPARAM>>{{2, 3}}));
}

// Books finish on several threads at once; the window is still told each number once, rising.
TEST_F(ProgressWndCountTest, BookCountFromManyThreadsNeverGoesBack) {
    constexpr int kThreads = 8, kEach = 25, kBooks = kThreads * kEach;
    MessageSink sink;
    BookCount count;
    count.Attach(sink.hwnd());
    count.Begin(kBooks);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&count] {
            for (int i = 0; i < kEach; ++i) count.BookDone();
        });
    for (auto& thread : threads) thread.join();
    sink.Drain();
    auto posted = Counts(sink);
    ASSERT_EQ(posted.size(), static_cast<std::size_t>(kBooks));
    for (std::size_t i = 0; i < posted.size(); ++i) {
        EXPECT_EQ(posted[i].first, i + 1);
        EXPECT_EQ(posted[i].second, kBooks);
    }
}
