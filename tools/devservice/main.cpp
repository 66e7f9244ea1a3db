// vellstream-devservice: a publishing service of our own on loopback, for trying the client on
// one machine and for testing it against a real HTTP peer.
#include <signal.h>
#include <sys/stat.h>

#include <cstdio>
#include <exception>
#include <thread>

#include "DevService.h"

int main(int argc, char** argv) {
    // Accounts, uploads and merchant settings are for the owner only, wherever they are made.
    umask(077);
    std::vector<std::string> args(argv + 1, argv + argc);
    for (const auto& a : args)
        if (a == "--help" || a == "-h") {
            std::fputs(devservice::UsageText().c_str(), stdout);
            return 0;
        } else if (a == "--version" || a == "-V") {
            std::printf("vellstream-devservice %s\n", VELLSTREAM_VERSION);
            return 0;
        }
    std::string error;
    auto options = devservice::ParseOptions(args, error);
    if (!options) {
        std::fprintf(stderr, "vellstream-devservice: %s\n%s", error.c_str(), devservice::UsageText().c_str());
        return 2;
    }
    // Signals are taken by one thread that stops the server; the others never see them.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    signal(SIGPIPE, SIG_IGN);
    try {
        devservice::DevService service(*options);
        int port = service.Bind();
        if (port < 0) {
            std::fprintf(stderr, "vellstream-devservice: cannot listen on 127.0.0.1:%d\n", options->port);
            return 1;
        }
        // One write for both lines: whoever sees the first has the token too.
        std::printf("listening on 127.0.0.1:%d\nadmin token: %s\n", port, service.AdminToken().c_str());
        std::fflush(stdout);
        std::thread waiter([&] {
            int received = 0;
            sigwait(&signals, &received);
            service.Stop();
        });
        service.Serve();
        // Serve also ends when the server fails; wake the waiter so it can be joined.
        pthread_kill(waiter.native_handle(), SIGTERM);
        waiter.join();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vellstream-devservice: %s\n", e.what());
        return 1;
    }
    return 0;
}
