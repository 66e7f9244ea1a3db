#include "Startup.h"

#include <cstdio>

#include "DiagnosticLog.h"
#include "platform/Folders.h"

namespace vell {

StartupResult PrepareProcess(const std::filesystem::path& settingsFile) {
    StartupResult result;
    auto path = settingsFile.empty() ? DefaultSettingsPath() : settingsFile;
    if (!settingsFile.empty() && !std::filesystem::exists(settingsFile)) {
        result.ok = false;
        result.error = settingsFile.string() + ": no such settings file";
        return result;
    }
    SettingsLoad load = LoadSettings(path);
    for (const auto& w : load.warnings) std::fprintf(stderr, "vellstream: %s\n", w.c_str());
    if (!load.ok) {
        result.ok = false;
        result.error = load.error;
        return result;
    }
    SetCurrentSettings(load.settings);

    // Without a data root the log name stays relative to the working folder.
    std::filesystem::path logFolder = DataFolder("log");
    DiagnosticLog::SetPath(logFolder.empty() ? std::filesystem::path("Vellstream.log")
                                             : logFolder / "Vellstream.log");
    DiagnosticLog::SetThreshold(load.settings.logThreshold);
    return result;
}

}  // namespace vell
