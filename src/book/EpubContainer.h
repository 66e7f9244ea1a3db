#pragma once
// The EPUB container: unpacking a book into its own working folder, the mimetype check and the
// location of the package document.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/Settings.h"
#include "platform/DiskSpace.h"

namespace vell {

// An archive entry's name made safe to join below the unpack folder: "\" and "/" both
// separate; a drive prefix, leading separators and everything up to and including the last
// ".." step are dropped, as are "." steps and empty steps. The result uses "/" and may be
// empty (nothing to write). A name ending in a separator keeps its trailing "/".
std::string CleanEntryName(std::string_view name);

// Joins a relative path (with "/" or "\" separators) below `root`, returning the joined path
// only when it stays inside `root`.
std::optional<std::string> PathInside(const std::string& root, std::string_view relative);

// Why UnpackEpub refused a book, beside the zip library's own error codes (all above -200).
enum UnpackRefusal : int {
    kUnpackEntryOverrun = -201,  // an entry inflates to more than its header declares
    kUnpackRatioTooHigh = -202,  // an entry declares more than 1,000 times its compressed size
    kUnpackBookTooLarge = -203,  // the entries add up to more than max_book_bytes
    kUnpackNoSpace = -204,       // the temporary folder's file system cannot take the book
    kUnpackStopped = -205,       // the program was asked to stop
    kUnpackNotRegular = -206,    // the path names no regular file (a FIFO, a device, a folder)
};

// What one unpacking may take. A task takes these when it is created, on the thread that
// creates it, so that settings changed meanwhile never reach a book under way.
struct UnpackLimits {
    // The most the whole book may unpack to (max_book_bytes).
    std::uint64_t maxBookBytes = Settings{}.maxBookBytes;
    // Asked for the free space of the temporary folder's file system; empty asks the file system.
    DiskSpace::Probe diskSpace = DiskSpace::Query;
};
// max_book_bytes of the settings in force now, and the real disk.
UnpackLimits CurrentUnpackLimits();

// Unpacks the book into a new folder, named by a braced GUID, below this process's temporary
// folder. `unpackFolder` is set even on failure, but on failure the folder is already removed.
// Only a regular file is opened (asked without opening it first, and checked again on the
// descriptor): a FIFO or a device named like a book is refused at once instead of blocking.
// 0, one of the refusals above, or the zip library's nonzero error code when the archive cannot
// be opened or an entry cannot be read or written. Every entry is cut at its declared size; the
// whole book may take neither more than `limits.maxBookBytes` nor more than the free space of
// the file system less a margin, as `limits.diskSpace` tells it. `why`, when given, gets the
// reason in words.
// Entry names become UTF-8 file names: a name flagged as UTF-8 (bit 11) or valid as UTF-8 is
// taken as it is, any other is read as code page 936 (GBK); then it is cleaned (CleanEntryName).
// `stop`, when given, is asked as often as the program's stop request and ends the unpacking
// the same way (kUnpackStopped).
int UnpackEpub(const std::string& epubPath, std::string& unpackFolder, const UnpackLimits& limits,
               std::string* why = nullptr, const std::function<bool()>& stop = {});
// The same with the limits of this moment (CurrentUnpackLimits), for a caller that unpacks on
// its own thread.
int UnpackEpub(const std::string& epubPath, std::string& unpackFolder, std::string* why = nullptr,
               const std::function<bool()>& stop = {});

// 0 when the "mimetype" file begins with "application/epub+zip", -1 when it cannot be read,
// -2 when it holds something else.
int CheckMimetype(const std::string& unpackFolder);

// The `full-path` of the first rootfile of META-INF/container.xml. 0, -1 when the file cannot
// be read or parsed, holds no full-path, or the path leads outside the unpack folder, and -2
// when the full-path is empty (it names the unpack folder itself, which is no document).
int ReadRootfilePath(const std::string& unpackFolder, std::string& rootfilePath);

}  // namespace vell
