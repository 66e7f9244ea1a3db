/*
 * Reads ZIP archives through minizip. Each call opens its own handle in an Archive, which closes
 * it on every return path.
 */
#include "ZipReader.h"

#include <minizip/unzip.h>

namespace devservice {
namespace {

struct Archive {
    explicit Archive(const std::filesystem::path& path) : handle(unzOpen64(path.c_str())) {}
    ~Archive() {
        if (handle) unzClose(handle);
    }
    unzFile handle;
};

}  // namespace

std::optional<std::vector<std::string>> ZipReader::EntryNames(const std::filesystem::path& path) {
    Archive zip(path);
    if (!zip.handle) return std::nullopt;
    std::vector<std::string> names;
    int rc = unzGoToFirstFile(zip.handle);
    while (rc == UNZ_OK) {
        char name[1024];
        unz_file_info64 info;
        if (unzGetCurrentFileInfo64(zip.handle, &info, name, sizeof name, nullptr, 0, nullptr, 0) !=
            UNZ_OK)
            return std::nullopt;
        names.emplace_back(name);
        rc = unzGoToNextFile(zip.handle);
    }
    // Only reaching the end of the list counts as success; any other code means the directory
    // could not be walked.
    if (rc != UNZ_END_OF_LIST_OF_FILE) return std::nullopt;
    return names;
}

bool ZipReader::IsReadable(const std::filesystem::path& path) { return EntryNames(path).has_value(); }

std::optional<std::string> ZipReader::ReadEntry(const std::filesystem::path& path,
                                                const std::string& name, size_t limit) {
    Archive zip(path);
    if (!zip.handle) return std::nullopt;
    // Case-sensitive lookup (1).
    if (unzLocateFile(zip.handle, name.c_str(), 1) != UNZ_OK) return std::nullopt;
    unz_file_info64 info;
    if (unzGetCurrentFileInfo64(zip.handle, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
        return std::nullopt;
    // The size is checked from the header first, then again while inflating, since the real output
    // may differ. With limit 100 and a header claiming 80 that inflates to 150, the loop stops
    // after its first read and nothing is returned.
    if (info.uncompressed_size > limit) return std::nullopt;
    if (unzOpenCurrentFile(zip.handle) != UNZ_OK) return std::nullopt;
    std::string data;
    char buffer[65536];
    int n = 0;
    while ((n = unzReadCurrentFile(zip.handle, buffer, sizeof buffer)) > 0) {
        data.append(buffer, static_cast<size_t>(n));
        if (data.size() > limit) break;
    }
    // Closing reports a CRC mismatch once the whole entry was read.
    int closed = unzCloseCurrentFile(zip.handle);
    // A negative n is a read error; a break for going over the limit also lands here and returns
    // nothing.
    if (n < 0 || closed != UNZ_OK || data.size() > limit) return std::nullopt;
    return data;
}

}  // namespace devservice
