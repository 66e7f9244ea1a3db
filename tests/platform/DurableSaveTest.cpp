// A durable save: the whole file or none under the name, no temporary file left beside it,
// in a folder given with or without a path of its own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "platform/FileSystem.h"
#include "support/platform/TempDir.h"

using namespace vell;
namespace fs = std::filesystem;

TEST(DurableSave, WritesTheWholeFileAndLeavesNothingBeside) {
    test::TempDir dir;
    const std::string bytes(300000, 'd');
    struct Case {
        const char* name;
        fs::path path;
        bool ok;
    } cases[] = {
        {"new file", dir / "new.xml", true},
        {"over an old file", dir / "old.xml", true},
        {"in a folder that is not there", dir / "none" / "f.xml", false},
    };
    test::WriteFile(dir / "old.xml", "old");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SaveFile(c.path, bytes, true), c.ok);
        if (c.ok) {
            EXPECT_EQ(test::ReadFile(c.path), bytes);
        }
    }
    EXPECT_EQ(ListFolder(dir.path()), (std::vector<std::string>{"new.xml", "old.xml"}));

    // A bare name is saved in the working folder, which is synced as "." then.
    const fs::path before = fs::current_path();
    fs::current_path(dir.path());
    EXPECT_TRUE(SaveFile("bare.xml", "b", true));
    fs::current_path(before);
    EXPECT_EQ(test::ReadFile(dir / "bare.xml"), "b");
}
