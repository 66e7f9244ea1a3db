/*
 * Tests how PublishPackage turns a book folder into an upload archive inside it and writes the
 * upload request. Also tests how PublishHistory decides from a run of service statuses whether to
 * repack or give up. The fixture builds books/<id> holding a manifest, a 70000-byte book, a cover
 * in a subfolder and an empty subfolder, so a correct archive has exactly five entries, two of
 * them directory entries. Prepare is run for a first pack, a reuse, leftovers of interrupted runs,
 * damaged archives and a forced repack. ArchiveIntact is the check that separates an archive to
 * reuse from one to pack again.
 */
#include "service/PublishPackage.h"

#include <gtest/gtest.h>

#include <set>

#include "platform/FileSystem.h"
#include "support/platform/TempDir.h"
#include "support/platform/ZipWriter.h"

namespace vell {
namespace {

class PublishPackageTest : public ::testing::Test {
protected:
    // The empty subfolder holds no file, so it is created directly; it must still come back as its
    // own "empty/" entry.
    void SetUp() override {
        folder = dir / "books" / id;
        test::WriteFile(folder / "ebooks.xml", "manifest");
        // ReadZipContents later compares this exact content, so a truncated or altered book entry
        // is caught and not only a missing name.
        test::WriteFile(folder / "{A}.epub", std::string(70000, 'e'));
        test::WriteFile(folder / "covers" / "c1.jpg", "jpg");
        std::filesystem::create_directories(folder / "empty");
    }
    // Keeps only the entry names, so archives are compared as a set and entry order does not
    // matter.
    std::set<std::string> Names(const std::filesystem::path& archive) {
        std::set<std::string> names;
        for (const auto& [name, data] : test::ReadZipContents(archive)) names.insert(name);
        return names;
    }
    // Directory entries end with a slash. No request file and no archive appears here, which the
    // leftover and damage tests depend on.
    const std::set<std::string> appContent{"ebooks.xml", "{A}.epub", "covers/", "covers/c1.jpg", "empty/"};

    test::TempDir dir;
    // Serves as the folder name and as the stem of both archive names.
    const std::string id = "7_0123456789ABCDEF0123456789abcdef";
    std::filesystem::path folder;
};

// The folder is given with a trailing slash. The build archive must land beside the folder in
// books, and the upload archive and request inside it.
TEST_F(PublishPackageTest, ArchivePaths) {
    auto withSlash = folder.string() + "/";
    EXPECT_EQ(PublishPackage::BuildArchivePath(withSlash, id), dir / "books" / (id + ".zip"));
    EXPECT_EQ(PublishPackage::UploadArchivePath(withSlash, id), folder / (id + ".zip"));
    EXPECT_EQ(PublishPackage::RequestPath(withSlash), folder / "uploadRequest.xml");
}

TEST_F(PublishPackageTest, PreparePacksTheFolderOnceAndWritesTheRequest) {
    // The first call passes a slash-ended string and the second a path object, so both forms are
    // exercised.
    auto first = PublishPackage::Prepare(folder.string() + "/", id);
    EXPECT_TRUE(first.packed);
    EXPECT_TRUE(first.archiveReady);
    auto upload = folder / (id + ".zip");
    EXPECT_EQ(first.archiveSize, *FileSize(upload));
    EXPECT_FALSE(Exists(dir / "books" / (id + ".zip")));  // the build archive is gone

    auto entries = test::ReadZipContents(upload);
    std::set<std::string> names;
    for (const auto& [name, data] : entries) names.insert(name);
    EXPECT_EQ(names, (std::set<std::string>{"ebooks.xml", "{A}.epub", "covers/", "covers/c1.jpg", "empty/"}));
    EXPECT_EQ(entries["{A}.epub"], std::string(70000, 'e'));

    // Size is the archive's byte count as reported in the result, and Uid is written empty.
    EXPECT_EQ(test::ReadFile(folder / "uploadRequest.xml"),
              "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\" ?>\n"
              "<Request>\n"
              "    <Payload command=\"upload_ebooks\" ver=\"0.1.0\">\n"
              "        <ContentId>" +
                  id +
                  "</ContentId>\n"
                  "        <Size>" +
                  std::to_string(first.archiveSize) +
                  "</Size>\n"
                  "        <Uid></Uid>\n"
                  "    </Payload>\n"
                  "</Request>\n");

    // A later attempt reuses the archive and rewrites only the request.
    test::WriteFile(folder / "added-later.txt", "x");
    // The file added between the calls must not show up, which proves the second call reused the
    // archive instead of packing again.
    auto second = PublishPackage::Prepare(folder, id);
    EXPECT_FALSE(second.packed);
    EXPECT_EQ(second.archiveSize, first.archiveSize);
    EXPECT_EQ(test::ReadZipContents(upload).count("added-later.txt"), 0u);
}

TEST_F(PublishPackageTest, AFolderThatCannotBePackedLeavesNoArchive) {
    // Packing a folder that does not exist fails: packError is non-zero, archiveSize stays 0, and
    // no build archive is left under books.
    auto result = PublishPackage::Prepare(dir / "books" / "missing", "1_X");
    EXPECT_FALSE(result.packed);
    EXPECT_NE(result.packError, 0);
    EXPECT_FALSE(result.archiveReady);
    EXPECT_EQ(result.archiveSize, 0u);
    EXPECT_FALSE(Exists(dir / "books" / "1_X.zip"));
}

TEST_F(PublishPackageTest, FilesOfOursInAndBesideTheFolderNeverGoIntoTheArchive) {
    // What a packing or a save cut short by a kill leaves, and the request of an earlier attempt.
    const std::vector<std::filesystem::path> leftovers = {
        folder / (id + ".zip.part"),  folder / "ebooks.xml.part-0123456789ab", folder / ".deflate-Ab12Cd",
        folder / "uploadRequest.xml", dir / "books" / (id + ".zip"),           dir / "books" / (id + ".zip.part"),
    };
    // Each leftover gets 5000 bytes, so any of them packed by mistake would appear as an extra
    // entry and break the name comparison.
    for (const auto& path : leftovers) test::WriteFile(path, std::string(5000, 'j'));
    auto prepared = PublishPackage::Prepare(folder, id);
    ASSERT_TRUE(prepared.packed);
    const auto upload = folder / (id + ".zip");
    EXPECT_EQ(Names(upload), appContent);
    // Every leftover is gone except uploadRequest.xml, which Prepare writes again for the new
    // archive.
    for (const auto& path : leftovers) {
        if (path.filename() != "uploadRequest.xml") {
            EXPECT_FALSE(Exists(path)) << path;
        }
    }
    EXPECT_TRUE(PublishPackage::ArchiveIntact(upload));
}

// Each case overwrites a good upload archive with bad bytes. Prepare must report it damaged and
// pack again, and the new archive must not take in the damaged file that sits in the same folder.
TEST_F(PublishPackageTest, ADamagedArchiveIsFoundAndPackedAgainWithoutItself) {
    const auto upload = folder / (id + ".zip");
    ASSERT_TRUE(PublishPackage::Prepare(folder, id).packed);
    const std::string good = test::ReadFile(upload);
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"cut in half", good.substr(0, good.size() / 2)},
        {"one byte changed inside an entry",
         [&] {
             // The first byte of the book's data, right after its name in its local header.
             std::string bad = good;
             // The offset is the name's position plus its 8 characters plus 2. XOR with a non-zero
             // mask always changes the byte, so the archive layout stays readable and only the
             // entry's data differ.
             bad[good.find("{A}.epub") + 8 + 2] ^= 0x5a;
             return bad;
         }()},
        {"no archive at all", "not a zip"},
        {"empty", ""},
    };
    for (const auto& c : cases) {
        test::WriteFile(upload, c.bytes);
        EXPECT_FALSE(PublishPackage::ArchiveIntact(upload)) << c.what;
        auto again = PublishPackage::Prepare(folder, id);
        EXPECT_TRUE(again.damaged) << c.what;
        EXPECT_TRUE(again.packed) << c.what;
        EXPECT_TRUE(PublishPackage::ArchiveIntact(upload)) << c.what;
        EXPECT_EQ(Names(upload), appContent) << c.what;
        // The reported size must be that of the new file, not the damaged one it replaced.
        EXPECT_EQ(again.archiveSize, *FileSize(upload)) << c.what;
        // An intact archive is sent again as it is.
        EXPECT_FALSE(PublishPackage::Prepare(folder, id).packed) << c.what;
    }
    // Asked for, a new archive replaces an intact one, and the old one is not packed into it.
    auto fresh = PublishPackage::Prepare(folder, id, true);
    // The third argument forces a repack of an intact archive. damaged stays false, and the
    // unchanged names show the old archive was not packed into the new one.
    EXPECT_TRUE(fresh.packed);
    EXPECT_FALSE(fresh.damaged);
    EXPECT_EQ(Names(upload), appContent);
}

// Statuses go to Record in order, and "R" calls NoteRepacked. The first -7 with no repack sets
// repackNext. Three -7s after a repack give up, and a -1 between them does not break the count. A
// different status such as -8 starts the count over.
TEST(PublishHistoryTest, ARefusalHasTheArchivePackedAgainAndThreeMoreOfTheSameStop) {
    struct Case {
        const char* what;
        std::vector<std::string> statuses;  // "R" stands for a repack done before the next one
        bool repackNext, givenUp;
    } cases[] = {
        {"no usable reply for ever", {"-1", "-1", "-1", "-1", "-1"}, false, false},
        {"incomplete archives", {"0", "0", "0", "0"}, false, false},
        {"the first refusal asks for a repack", {"-7"}, true, false},
        {"three refusals after the repack", {"-7", "R", "-7", "-7", "-7"}, false, true},
        {"two are not enough", {"-7", "R", "-7", "-7"}, false, false},
        {"-1 between refusals does not count", {"-7", "R", "-7", "-1", "-7", "-1", "-7"}, false, true},
        {"another status starts again", {"-7", "R", "-7", "-7", "-8", "-8"}, false, false},
        {"a damaged archive was the repack", {"R", "-7", "-7", "-7"}, false, true},
    };
    for (const auto& c : cases) {
        PublishHistory history;
        for (const std::string& status : c.statuses) {
            if (status == "R") {
                history.NoteRepacked();
            } else {
                history.Record(status);
            }
        }
        // Read after the whole sequence; only the lone -7 case expects repackNext true.
        EXPECT_EQ(history.repackNext, c.repackNext) << c.what;
        EXPECT_EQ(history.GivenUp(), c.givenUp) << c.what;
    }
}

}  // namespace
}  // namespace vell
