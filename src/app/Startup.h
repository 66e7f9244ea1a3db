#pragma once
// What every program does before its real work: settings, data folders and the log.
#include <filesystem>
#include <string>

#include "Settings.h"

namespace vell {

struct StartupResult {
    bool ok = true;
    std::string error;  // names the settings file and line
};

// Loads the settings (the given file, or the default one when empty), makes them current,
// creates the data root and its log folder, fixes the log path and sets the threshold.
// Unknown keys are written to standard error.
StartupResult PrepareProcess(const std::filesystem::path& settingsFile);

}  // namespace vell
