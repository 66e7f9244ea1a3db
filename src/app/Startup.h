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
// creates the data root and its log folder, fixes the log path and sets the threshold. Then
// clears up after earlier runs (CleanUpAfterEarlierRuns). Unknown keys are written to
// standard error.
StartupResult PrepareProcess(const std::filesystem::path& settingsFile);

// Makes the data root, its folders and the files that hold keys, sign-ins and logs private
// to the user, as earlier versions did not; removes the per-process temporary folders of
// runs that ended without removing them; and empties the data root's "tmp" folder when no
// other of our programs is running.
void CleanUpAfterEarlierRuns();

// What a program removes when it ends, normally or interrupted: its own temporary folder, once
// the background removals of unpacked books have ended.
void RemoveProcessFiles();

}  // namespace vell
