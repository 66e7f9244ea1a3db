#pragma once
#include <filesystem>

namespace vell {

// Packs the folder's contents into a new ZIP archive at archivePath (an existing file is
// replaced). A top-level "mimetype" goes first, stored and without extra field, as EPUB
// readers expect; every other entry follows in name order, deflated when that makes it
// smaller and stored otherwise. An entry above 32 KiB whose first 16 KiB do not shrink by 2%
// at the fastest level (ciphertext, pictures) is stored without a full attempt. Returns 0, or
// the zip library's error code (-1 for a file that cannot be read). On failure no archive is
// left at archivePath.
int RepackFolder(const std::filesystem::path& archivePath, const std::filesystem::path& folder);

}  // namespace vell
