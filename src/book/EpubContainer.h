#pragma once
// The EPUB container: unpacking a book into its own working folder, the mimetype check and the
// location of the package document.
#include <optional>
#include <string>
#include <string_view>

namespace vell {

// An archive entry's name made safe to join below the unpack folder: "\" and "/" both
// separate; a drive prefix, leading separators and everything up to and including the last
// ".." step are dropped, as are "." steps and empty steps. The result uses "/" and may be
// empty (nothing to write). A name ending in a separator keeps its trailing "/".
std::string CleanEntryName(std::string_view name);

// Joins a relative path (with "/" or "\" separators) below `root`, returning the joined path
// only when it stays inside `root`.
std::optional<std::string> PathInside(const std::string& root, std::string_view relative);

// Unpacks the book into a new folder below the temporary folder, named by a braced GUID.
// `unpackFolder` is set even on failure. 0, or the zip library's nonzero error code when the
// archive cannot be opened or an entry cannot be read or written.
int UnpackEpub(const std::string& epubPath, std::string& unpackFolder);

// 0 when the "mimetype" file begins with "application/epub+zip", -1 when it cannot be read,
// -2 when it holds something else.
int CheckMimetype(const std::string& unpackFolder);

// The `full-path` of the first rootfile of META-INF/container.xml. 0, or -1 when the file
// cannot be read or parsed, holds no full-path, or the path leads outside the unpack folder.
int ReadRootfilePath(const std::string& unpackFolder, std::string& rootfilePath);

}  // namespace vell
