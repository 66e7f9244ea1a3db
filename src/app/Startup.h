#pragma once
// What every program does before its real work: settings, data folders and the log.
#include <filesystem>
#include <functional>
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

// Every program of ours holds a share of the data root from its first call of this to its end.
// A program that finds no other holder takes the data root whole while `work` runs (the repair
// of the app folders at start, which must not meet another program's lock or deletion) and
// returns true; a later start waits until that work is done, then holds its share and returns
// false without running `work`. The hold is a lock on "books.lock" in the data root, changed
// from whole to shared without letting go, so that no start slips in between.
bool RunWhenAloneOnDataRoot(const std::function<void()>& work);

// What a program removes when it ends, normally or interrupted: its own temporary folder, once
// the background removals of unpacked books have ended.
void RemoveProcessFiles();

}  // namespace vell
