/*
 * Reads a file system's size and free space with statvfs, multiplying block counts by the fragment
 * size, and holds back a margin from what a task may write.
 */
#include "DiskSpace.h"

#include <sys/statvfs.h>

#include <algorithm>

namespace vell {
namespace {

constexpr std::uint64_t kMaxMargin = 256ULL << 20;

}  // namespace

std::optional<DiskSpace> DiskSpace::Query(const std::filesystem::path& path) {
    struct statvfs st {};
    if (statvfs(path.c_str(), &st) != 0) return std::nullopt;
    DiskSpace space;
    space.total = static_cast<std::uint64_t>(st.f_blocks) * st.f_frsize;
    space.available = static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
    return space;
}

std::optional<DiskSpace> DiskSpace::Ask(const Probe& probe, const std::filesystem::path& path) {
    return probe ? probe(path) : Query(path);
}

// A 1 GiB file system keeps about 102 MiB free; from 2.5 GiB up, the margin stays at 256 MiB.
std::uint64_t DiskSpace::Margin() const { return std::min(kMaxMargin, total / 10); }

std::uint64_t DiskSpace::Writable() const {
    std::uint64_t margin = Margin();
    return available > margin ? available - margin : 0;
}

}  // namespace vell
