#pragma once
// Keeps the books folder and the local store in step, whatever moment a program was ended at.
//
// A lock builds its app folder under a hidden temporary name, syncs it, renames it into place
// and only then records the row; a deletion removes the row first, then renames the folder to
// a hidden name and removes it. So at any moment a row has a complete folder, and what a crash
// can leave is a hidden folder, a complete folder without a row, or a partial archive. At a
// start with no other program of ours on the data root, this class clears those: hidden
// folders and partial archives go, a folder without a row that holds a complete app (its
// manifest decrypts with the key of the folder's ContentId and every book it lists is there)
// is recorded again from its manifest, and any other folder without a row is removed.
#include <filesystem>
#include <string>
#include <vector>

#include "store/LocalDatabase.h"

struct sqlite3;

namespace vell {

struct RecoveryReport {
    bool storeRead = false;            // the rows could be listed; without them no folder is judged
    std::vector<std::string> adopted;  // ContentIds recorded again from their folders
    std::vector<std::string> removed;  // folders without a row that held no complete app
    std::vector<std::string> leftovers;  // temporary folders and partial files removed
    std::vector<std::string> forgotten;  // ContentIds of rows whose folder was gone
};

class AppFolderRecovery {
public:
    explicit AppFolderRecovery(std::filesystem::path booksFolder);

    // The repair; only while no other program of ours uses the data root. `db` may be null
    // (a damaged store): then only temporary folders and partial files go.
    RecoveryReport Run(sqlite3* db);

    // What both programs do at start, before any work: when no other program of ours holds
    // the data root, the repair on the data root's books folder with the local store (which
    // the caller has found usable, or null for the leftovers only). From then on the program
    // holds its share of the data root. Nothing is done when there is no data root.
    static RecoveryReport RunAtStart(bool storeUsable);

    // ".<purpose>-<name>-<random>": a hidden name in the books folder that no list takes for an
    // app and the next start removes. `purpose` is "lock" or "delete".
    static std::string TemporaryName(const std::string& purpose, const std::string& name);
    static bool IsTemporaryName(const std::string& name);

    // The row a folder stands for when it holds a complete app, read from its manifest and
    // laid out as a lock records it; false, with `why`, when it does not.
    static bool ReadAppFolder(const std::filesystem::path& folder, AppRow& row, std::string* why = nullptr);

    // The folder side of deleting an unpublished app, after its row is gone: the folder is
    // renamed to a temporary name at once (so that no start takes it for an app without a row
    // and records it again), the books folder synced, then the folder removed, on a thread of
    // its own when `inBackground`. Only a folder directly inside the books folder is touched;
    // true when it is gone or was never there.
    static bool DiscardAppFolder(const std::filesystem::path& folder, bool inBackground = false);

private:
    // Hidden folders of ours and partial files directly in the books folder.
    void RemoveLeftovers(RecoveryReport& report);
    // Partial archives and half-written files inside one app folder.
    void RemovePartialFiles(const std::filesystem::path& folder, RecoveryReport& report);

    std::filesystem::path books_;
};

}  // namespace vell
