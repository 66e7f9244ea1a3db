// Toolkit figures: CPU used by an idle window, and frame times of a scrolling list of 500 rows
// drawn by the software renderer. Runs headless unless SDL_VIDEODRIVER names a display driver.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "platform/MessageQueue.h"
#include "toolkit/CDialogBuilder.h"
#include "toolkit/CLabelUI.h"
#include "toolkit/CListContainerElementUI.h"
#include "toolkit/CListUI.h"
#include "toolkit/CPaintManagerUI.h"
#include "toolkit/CWindowWnd.h"
#include "toolkit/WindowApi.h"

namespace vell {
namespace {

// Runs during static initialization, before main and before any window exists; the last argument 0
// keeps an SDL_VIDEODRIVER the caller already set, so only an unset variable becomes the headless
// driver.
const bool kDriver = [] {
    setenv("SDL_VIDEODRIVER", "dummy", 0);
    return true;
}();

// A window whose controls are built from a skin markup when it is created; every later message
// goes to its paint manager first.
class BenchWindow : public CWindowWnd {
public:
    explicit BenchWindow(std::string skin) : skin_(std::move(skin)) {}
    // Public so that the benchmarks can look up controls by name after Create has run WM_CREATE.
    CPaintManagerUI pm;

protected:
    std::string GetWindowClassName() const override { return "VellBench"; }
    LRESULT HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam) override {
        // WM_CREATE arrives during Create, so by the time Create returns the skin is parsed and
        // attached to the manager.
        if (msg == WM_CREATE) {
            pm.Init(m_hWnd);
            CDialogBuilder builder;
            pm.AttachDialog(builder.Create(skin_, "", nullptr, &pm));
            return 0;
        }
        LRESULT r = 0;
        // The manager reports whether it consumed the message and fills r; only messages it leaves
        // alone reach the default handling.
        if (pm.MessageHandler(msg, wParam, lParam, r)) return r;
        return CWindowWnd::HandleMessage(msg, wParam, lParam);
    }

private:
    std::string skin_;
};

// User plus system CPU time of the whole process, helper threads included, in seconds.
double CpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec + u.ru_stime.tv_usec / 1e6;
}

// The list named "list" here is the one the scroll benchmark fills; it starts with no rows.
const char* kWindowSkin = R"(<Window size="480,640"><Font id="0" name="WenQuanYi Micro Hei" size="14" default="true"/>
  <VerticalLayout bkcolor="#FFF5F6F8">
    <Label name="title" height="48" text="{b}已发布的应用{/b}" showhtml="true" textpadding="16,0,0,0"/>
    <List name="list" itembkcolor="#FFFFFFFF" itemhotbkcolor="#FFEAF2FF" itemselectedbkcolor="#FFD6E6FF" childpadding="1"/>
  </VerticalLayout></Window>)";

// An idle window with a 5 s message loop: the CPU time the process used meanwhile.
void BM_IdleWindowCpu(benchmark::State& state) {
    // A single iteration: one window, one 5 s wait, two counters.
    for (auto _ : state) {
        BenchWindow wnd(kWindowSkin);
        HWND hwnd = wnd.Create(nullptr, "idle", WS_VISIBLE | WS_POPUP, 0, 0, 0, CW_USEDEFAULT, CW_USEDEFAULT);
        // Drains what creation queued so the first drawing is finished before the clock starts.
        CPaintManagerUI::ProcessPendingMessages();  // first drawing done
        // The last four seconds, after the window system has settled (first exposure drawn).
        double settled = 0, end = 0;
        // The closer samples CPU time at 1 s and again at 5 s, then posts WM_CLOSE, which ends the
        // modal loop below; settled and end are read only after join, which orders the writes
        // before the reads.
        std::thread closer([&] {
            std::this_thread::sleep_for(std::chrono::seconds(1));
            settled = CpuSeconds();
            std::this_thread::sleep_for(std::chrono::seconds(4));
            end = CpuSeconds();
            PostMessage(hwnd, WM_CLOSE, 0, 0);
        });
        // Sampled on this thread right after the closer starts, so cpu_ms_in_5s covers the whole
        // wait, first exposure included.
        double before = CpuSeconds();
        wnd.ShowModal();
        closer.join();
        // Milliseconds of CPU over the wall interval, e.g. 0.004 s of CPU between before and end
        // gives 4.
        state.counters["cpu_ms_in_5s"] = (end - before) * 1000.0;
        state.counters["cpu_ms_last_4s"] = (end - settled) * 1000.0;
    }
}
BENCHMARK(BM_IdleWindowCpu)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// One frame of a scrolling list: scroll by one wheel step, lay out, draw what changed and put
// it on the screen.
void BM_ListScrollFrame(benchmark::State& state) {
    // Setup is outside the timed loop: the window, the rows and their first layout are built once.
    BenchWindow wnd(kWindowSkin);
    HWND hwnd = wnd.Create(nullptr, "list", WS_VISIBLE | WS_POPUP, 0, 0, 0, CW_USEDEFAULT, CW_USEDEFAULT);
    auto* list = static_cast<CListUI*>(wnd.pm.FindControl("list"));
    // state.range(0) is the row count, 500 from the registration below; each row is parsed from
    // its own markup with its index in the label text.
    for (int i = 0; i < state.range(0); ++i) {
        CDialogBuilder builder;
        CControlUI* row = builder.Create(
            "<ListContainerElement height=\"56\"><HorizontalLayout inset=\"12,8,12,8\" childpadding=\"10\">"
            "<Control width=\"40\" bkcolor=\"#FF3D8BFD\"/>"
            "<Label name=\"name\" text=\"{b}示例应用 " + std::to_string(i) + "{/b}\" showhtml=\"true\"/>"
            "<Button width=\"64\" text=\"下载\" bkcolor=\"#FF3D8BFD\" textcolor=\"#FFFFFFFF\"/>"
            "</HorizontalLayout></ListContainerElement>", "", nullptr, &wnd.pm);
        list->Add(row);
    }
    CPaintManagerUI::ProcessPendingMessages();
    std::vector<double> frames;
    int direction = 1;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        // Bounces between the ends: at the top (cy 0) it scrolls down, and once the position
        // reaches the range it scrolls up until it is back at 0.
        if (list->GetScrollPos().cy >= list->GetScrollRange().cy) direction = -1;
        if (list->GetScrollPos().cy <= 0) direction = 1;
        direction > 0 ? list->LineDown() : list->LineUp();
        // The frame time covers the wheel step plus the layout, drawing and presenting this drain
        // performs.
        CPaintManagerUI::ProcessPendingMessages();
        double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        frames.push_back(ms);
    }
    std::sort(frames.begin(), frames.end());
    // Nearest-rank below, with no interpolation: with 200 frames, p95 is index floor(0.95 × 199) =
    // 189; empty input gives 0.
    auto at = [&](double q) { return frames.empty() ? 0.0 : frames[static_cast<size_t>(q * (frames.size() - 1))]; };
    state.counters["p50_ms"] = at(0.5);
    state.counters["p95_ms"] = at(0.95);
    state.counters["p99_ms"] = at(0.99);
    // q = 1.0 selects the last, longest frame.
    state.counters["worst_ms"] = at(1.0);
    DestroyWindow(hwnd);
}
// MinTime(2.0) repeats frames until two seconds are spent, so the percentiles rest on many
// samples.
BENCHMARK(BM_ListScrollFrame)->Arg(500)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
}  // namespace vell

BENCHMARK_MAIN();
