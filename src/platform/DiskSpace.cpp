#include "DiskSpace.h"

#include <sys/statvfs.h>

#include <algorithm>
#include <mutex>

namespace vell {
namespace {

constexpr std::uint64_t kMaxMargin = 256ULL << 20;

std::mutex g_probeMutex;
DiskSpace::Probe g_probe;

}  // namespace

std::optional<DiskSpace> DiskSpace::Query(const std::filesystem::path& path) {
    {
        std::lock_guard lock(g_probeMutex);
        if (g_probe) return g_probe(path);
    }
    struct statvfs st {};
    if (statvfs(path.c_str(), &st) != 0) return std::nullopt;
    DiskSpace space;
    space.total = static_cast<std::uint64_t>(st.f_blocks) * st.f_frsize;
    space.available = static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
    return space;
}

std::uint64_t DiskSpace::Margin() const { return std::min(kMaxMargin, total / 10); }

std::uint64_t DiskSpace::Writable() const {
    std::uint64_t margin = Margin();
    return available > margin ? available - margin : 0;
}

void DiskSpace::SetProbeForTests(Probe probe) {
    std::lock_guard lock(g_probeMutex);
    g_probe = std::move(probe);
}

}  // namespace vell
