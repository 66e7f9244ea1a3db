#pragma once
// How much a task may still write to a file system without filling it.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

namespace vell {

struct DiskSpace {
    std::uint64_t total = 0;      // the file system's size
    std::uint64_t available = 0;  // free to an unprivileged user

    // The file system holding `path` (statvfs), nullopt when it cannot be asked.
    static std::optional<DiskSpace> Query(const std::filesystem::path& path);

    // What asks for the free space of the file system holding a path. Whoever checks the free
    // space takes one, so that a test can stand in for the disk of that one user alone; the
    // default everywhere is Query.
    using Probe = std::function<std::optional<DiskSpace>(const std::filesystem::path&)>;
    // Asks `probe`, or the file system itself when the probe is empty.
    static std::optional<DiskSpace> Ask(const Probe& probe, const std::filesystem::path& path);

    // What is kept free for everything else: 256 MB, but no more than a tenth of a small file
    // system, so that a RAM-backed /tmp of a few hundred megabytes stays usable.
    std::uint64_t Margin() const;
    // Available less the margin; 0 when even the margin is not free.
    std::uint64_t Writable() const;
};

}  // namespace vell
