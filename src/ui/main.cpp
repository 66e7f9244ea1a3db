// vellstream: the windowed client.
#include <iostream>

#include "app/Startup.h"

int main(int argc, char** argv) {
    std::filesystem::path config;
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]) == "--config" && i + 1 < argc) config = argv[++i];
    vell::StartupResult start = vell::PrepareProcess(config);
    if (!start.ok) {
        std::cerr << "vellstream: " << start.error << "\n";
        return 2;
    }
    std::cerr << "vellstream: the windows are not built yet; use vellstream-cli\n";
    return 0;
}
