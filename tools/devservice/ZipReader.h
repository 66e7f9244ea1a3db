#pragma once
// Reads ZIP archives with minizip: whether an archive is whole and readable, and single entries.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace devservice {

class ZipReader {
public:
    // Opens the archive and walks its central directory; false when either fails.
    static bool IsReadable(const std::filesystem::path& path);
    // The names of every entry, in archive order; nothing when the archive cannot be read.
    static std::optional<std::vector<std::string>> EntryNames(const std::filesystem::path& path);
    // One entry's bytes, checked against its CRC; nothing when missing, unreadable or larger
    // than the limit.
    static std::optional<std::string> ReadEntry(const std::filesystem::path& path,
                                                const std::string& name, size_t limit);
};

}  // namespace devservice
