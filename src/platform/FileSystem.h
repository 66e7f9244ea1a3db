#pragma once
// Whole-file and folder operations. Every function reports failure through its result and
// never throws.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vell {

namespace fs = std::filesystem;

// Makes every file and folder this process creates private to the user (umask 077): the
// database, settings, logs and unpacked books hold keys and unpublished work. Called first
// thing in main. Returns the mode a file the user asked for (a download) should get instead.
unsigned UsePrivateFileModes();
// The mode for files the user chose to save: 0666 less the umask the process started with.
unsigned UserFileMode();
// Clears every permission bit of a file or folder outside `allowed` (0600, 0700), for files
// that earlier versions made readable to others. Only a regular file or folder of this user
// is changed; a symbolic link is not followed. False when it was left as it is for that reason
// or could not be changed.
bool TightenMode(const fs::path& path, unsigned allowed);

std::optional<std::string> LoadFile(const fs::path& path);
// Writes through a temporary file beside the target and renames it into place, so a reader
// never sees a half-written file. With `durable`, the temporary file is synced before the
// rename and the folder after it, so that after a power cut the file is the old one or the
// whole new one, and the new one stays once this returned true. (False after the rename means
// the folder could not be synced: the new file is in place but may not outlast a power cut.)
bool SaveFile(const fs::path& path, std::string_view bytes, bool durable = false);
bool CopyFileOverwrite(const fs::path& from, const fs::path& to);
// Moves a file or folder, across file systems too.
bool MoveEntry(const fs::path& from, const fs::path& to);
bool DeleteFileAt(const fs::path& path);
// Removes a folder and everything in it (or a file, or a link without following it). What is
// already missing counts as removed, also an entry that someone else removes meanwhile; false
// when something is left behind.
bool RemoveTree(const fs::path& path);
// Removes the folders on a thread of its own, so a large tree does not stall the caller.
void RemoveTreesInBackground(std::vector<fs::path> paths);
// Waits until every removal started by RemoveTreesInBackground has ended. The program's end
// calls it, so that it neither removes the same folders at the same time nor cuts one off.
void WaitForBackgroundRemovals();
bool CreateFolders(const fs::path& path);
bool Exists(const fs::path& path);
bool IsFolder(const fs::path& path);
std::optional<std::uint64_t> FileSize(const fs::path& path);
// Names (not paths) of the entries of a folder, sorted.
std::vector<std::string> ListFolder(const fs::path& path);

// Flushes a file's contents to the disk (fsync). False when it cannot be opened or synced.
bool SyncFile(const fs::path& path);
// Flushes a folder's entries (the names renamed into it) to the disk.
bool SyncFolder(const fs::path& path);
// Whether the path names a regular file, following links, asked without opening it: a FIFO,
// a device or a folder named like a book never blocks or floods the reader.
bool IsRegularFile(const fs::path& path);

}  // namespace vell
