#pragma once
// Checks shared by the tests of protecting, packing and locking.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/StopRequest.h"

namespace vell::test {

// Clears the program's stop request however the test ends.
struct StopRequestGuard {
    ~StopRequestGuard() { ClearStopRequest(); }
};

// The archive's bytes with the entries' modification times cleared: archives made at
// different moments are otherwise identical.
inline std::string WithoutTimes(std::string zip) {
    auto u16 = [&](std::size_t at) {
        return std::size_t(std::uint8_t(zip[at])) | std::size_t(std::uint8_t(zip[at + 1])) << 8;
    };
    auto u32 = [&](std::size_t at) { return u16(at) | u16(at + 2) << 16; };
    auto clear = [&](std::size_t from, std::size_t to) {
        std::fill(zip.begin() + static_cast<std::ptrdiff_t>(from), zip.begin() + static_cast<std::ptrdiff_t>(to), '\0');
    };
    std::size_t at = 0;
    while (at + 30 <= zip.size() && zip.compare(at, 4, "PK\x03\x04") == 0) {
        clear(at + 10, at + 14);
        at += 30 + u16(at + 26) + u16(at + 28) + u32(at + 18);
    }
    while (at + 46 <= zip.size() && zip.compare(at, 4, "PK\x01\x02") == 0) {
        clear(at + 12, at + 16);
        at += 46 + u16(at + 28) + u16(at + 30) + u16(at + 32);
    }
    EXPECT_EQ(zip.compare(at, 4, "PK\x05\x06"), 0) << "the walk through the archive lost its way";
    return zip;
}

// Paths of the files and folders below folder whose names contain part.
inline std::vector<std::string> FilesNamed(const std::filesystem::path& folder, const std::string& part) {
    std::vector<std::string> found;
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder))
        if (e.path().filename().string().find(part) != std::string::npos) found.push_back(e.path().string());
    return found;
}

}  // namespace vell::test
