#pragma once
// Where the program keeps its files, following the XDG conventions.
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace vell {

namespace fs = std::filesystem;

// $XDG_DATA_HOME (else ~/.local/share) + "vellstream/". Created on first use. Empty when
// neither variable gives an absolute folder.
fs::path DataRoot();
// A folder below the data root ("log", "data", "books", "tmp", "config"), created on first use.
// Empty when there is no data root.
fs::path DataFolder(const std::string& name);
// $XDG_CONFIG_HOME (else ~/.config) + "vellstream/"; not created here.
fs::path ConfigFolder();
// $TMPDIR, else /tmp.
fs::path TempFolder();
// This process's own folder below the temporary folder ("<program>-<pid>"), made 0700 on first
// use. Unpack folders live in it, so one process never removes another's. Empty when it cannot
// be made.
fs::path ProcessTempFolder();
// The path ProcessTempFolder() uses, without making the folder.
fs::path ProcessTempFolderPath();
// Removes the "<program>-<pid>" folders below the temporary folder that earlier runs left
// behind: only folders of this user, named after one of `programs` and a process id, whose
// process is gone or is no longer that program of this user. Returns how many went.
int RemoveStaleProcessTempFolders(const std::vector<std::string>& programs);
// The data root's "tmp" folder is shared by every running program of this user. Each holds a
// share of it for its whole run; a process that finds no other holder empties the folder
// first. Call at start (and again when a window that filled it closes). True when emptied.
bool ClearDataTempWhenAlone();

// A lock file in the data root that this process keeps open for its whole run, so that other
// programs of ours can tell whether they are alone on the root. Callers lock `mutex` around use.
struct DataRootLockFile {
    std::mutex mutex;
    int fd = -1;
    fs::path path;
    // Opens <data root>/`name` (0600, no link followed), again when the data root has moved
    // (tests do that). False when it cannot be opened.
    bool Open(const char* name);
};
// Where Resource/ and skin/res/ live: beside the executable in a build tree, else
// <prefix>/share/vellstream. $VELLSTREAM_RESOURCES overrides both.
fs::path ResourceFolder();
// The running executable's folder.
fs::path ExecutableFolder();

}  // namespace vell
