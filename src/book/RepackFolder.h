#pragma once
#include <cstddef>
#include <filesystem>
#include <functional>

namespace vell {

// RepackFolder's result when a stop ended it.
constexpr int kRepackStopped = -200;
// Files are read in pieces of this size.
constexpr std::size_t kRepackPieceBytes = 256 * 1024;
// A deflate attempt keeps this much of its output in memory; the rest waits in a file.
constexpr std::size_t kRepackHeldBytes = 2 * 1024 * 1024;

// Packs the folder's contents into a new ZIP archive at archivePath (an existing file is
// replaced). A top-level "mimetype" goes first, stored and without extra field, as EPUB
// readers expect; every other entry follows in name order, deflated when that makes it
// smaller and stored otherwise. An entry above 32 KiB whose first 16 KiB do not shrink by 2%
// at the fastest level (ciphertext, pictures) is stored without a full attempt.
//
// Files are read and compressed in pieces, so memory stays bounded whatever their size: a
// deflate attempt keeps up to a few MiB of its output in memory and the rest in an unnamed
// temporary file beside the archive until it is known to be smaller.
//
// Returns 0, the zip library's error code (-1 for a file that cannot be read), or
// kRepackStopped when the program's stop request or `stop` (asked between pieces) ended it.
// On failure no archive is left at archivePath.
int RepackFolder(const std::filesystem::path& archivePath, const std::filesystem::path& folder,
                 const std::function<bool()>& stop = {});

}  // namespace vell
