// Measures the CPU time an idle message loop takes: the loop sleeps 5 seconds waiting for a
// timer that ends it, then prints the CPU time used in that wait.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/MessageQueue.h"

using namespace vell;

namespace {

double CpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

class QuitOnTimer : public MessageTarget {
public:
    int ticks = 0;
    LRESULT OnMessage(UINT message, WPARAM, LPARAM) override {
        if (message == WM_TIMER && ++ticks == 1) PostQuitMessage(0);
        return 0;
    }
};

}  // namespace

int main(int argc, char** argv) {
    unsigned seconds = argc > 1 ? static_cast<unsigned>(std::atoi(argv[1])) : 5;
    QuitOnTimer target;
    HWND h = RegisterWindowHandle(&target);
    SetTimer(h, 1, seconds * 1000);
    double cpuBefore = CpuSeconds();
    auto wallBefore = std::chrono::steady_clock::now();
    RunMessageLoop();
    double cpu = CpuSeconds() - cpuBefore;
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
    std::printf("idle message loop: %.3f s wall, %.6f s CPU (%.4f%% of one core)\n", wall, cpu,
                100.0 * cpu / wall);
    UnregisterWindowHandle(h);
    return 0;
}
