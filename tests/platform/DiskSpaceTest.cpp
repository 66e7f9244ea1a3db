// The free space a task may still use, and the probe that users of it are given.
#include "platform/DiskSpace.h"

#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include <filesystem>
#include <vector>

#include "support/platform/TempDir.h"

using namespace vell;
using vell::test::TempDir;

TEST(DiskSpace, KeepsAMarginFree) {
    constexpr std::uint64_t MB = 1ULL << 20;
    struct Case {
        std::uint64_t total, available, margin, writable;
    } cases[] = {
        {100 * 1024 * MB, 10 * 1024 * MB, 256 * MB, 10 * 1024 * MB - 256 * MB},  // a large disk: 256 MB
        {500 * MB, 300 * MB, 50 * MB, 250 * MB},                                 // small: a tenth of it
        {100 * 1024 * MB, 256 * MB, 256 * MB, 0},                                // only the margin is free
        {100 * 1024 * MB, 100 * MB, 256 * MB, 0},                                // less than the margin
        {0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        DiskSpace d{c.total, c.available};
        EXPECT_EQ(d.Margin(), c.margin) << c.total;
        EXPECT_EQ(d.Writable(), c.writable) << c.total;
    }
}

TEST(DiskSpace, AsksTheFileSystem) {
    TempDir dir;
    auto space = DiskSpace::Query(dir.path());
    ASSERT_TRUE(space);
    struct statvfs st {};
    ASSERT_EQ(statvfs(dir.path().c_str(), &st), 0);
    EXPECT_EQ(space->total, static_cast<std::uint64_t>(st.f_blocks) * st.f_frsize);
    EXPECT_LE(space->available, space->total);
    EXPECT_FALSE(DiskSpace::Query(dir / "missing/below"));
}

// A user given a probe asks that probe about its own path and nothing else; an empty probe
// asks the file system, as Query does.
TEST(DiskSpace, AskTakesTheProbeOrElseTheFileSystem) {
    TempDir dir;
    std::vector<std::filesystem::path> asked;
    DiskSpace::Probe probe = [&asked](const std::filesystem::path& path) -> std::optional<DiskSpace> {
        asked.push_back(path);
        return DiskSpace{1000, 10};
    };
    auto given = DiskSpace::Ask(probe, dir / "books");
    ASSERT_TRUE(given);
    EXPECT_EQ(given->total, 1000u);
    EXPECT_EQ(given->available, 10u);
    EXPECT_EQ(asked, std::vector<std::filesystem::path>{dir / "books"});

    // A probe that cannot tell is taken at its word, not replaced by the file system.
    DiskSpace::Probe silent = [](const std::filesystem::path&) { return std::optional<DiskSpace>(); };
    EXPECT_FALSE(DiskSpace::Ask(silent, dir.path()));

    auto real = DiskSpace::Ask(DiskSpace::Probe(), dir.path());
    ASSERT_TRUE(real);
    EXPECT_EQ(real->total, DiskSpace::Query(dir.path())->total);
    EXPECT_FALSE(DiskSpace::Ask(DiskSpace::Probe(), dir / "missing/below"));
}
