#include "service/PublishPackage.h"

#include <gtest/gtest.h>

#include <set>

#include "platform/FileSystem.h"
#include "support/TempDir.h"
#include "support/ZipWriter.h"

namespace vell {
namespace {

class PublishPackageTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder = dir / "books" / id;
        test::WriteFile(folder / "ebooks.xml", "manifest");
        test::WriteFile(folder / "{A}.epub", std::string(70000, 'e'));
        test::WriteFile(folder / "covers" / "c1.jpg", "jpg");
        std::filesystem::create_directories(folder / "empty");
    }
    test::TempDir dir;
    const std::string id = "7_0123456789ABCDEF0123456789abcdef";
    std::filesystem::path folder;
};

TEST_F(PublishPackageTest, ArchivePaths) {
    auto withSlash = folder.string() + "/";
    EXPECT_EQ(PublishPackage::BuildArchivePath(withSlash, id), dir / "books" / (id + ".zip"));
    EXPECT_EQ(PublishPackage::UploadArchivePath(withSlash, id), folder / (id + ".zip"));
    EXPECT_EQ(PublishPackage::RequestPath(withSlash), folder / "uploadRequest.xml");
}

TEST_F(PublishPackageTest, PreparePacksTheFolderOnceAndWritesTheRequest) {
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

    EXPECT_EQ(test::ReadFile(folder / "uploadRequest.xml"),
              "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\" ?>\n"
              "<Request>\n"
              "    <Payload command=\"upload_ebooks\" ver=\"0.1.0\">\n"
              "        <ContentId>" + id + "</ContentId>\n"
              "        <Size>" + std::to_string(first.archiveSize) + "</Size>\n"
              "        <Uid></Uid>\n"
              "    </Payload>\n"
              "</Request>\n");

    // A later attempt reuses the archive and rewrites only the request.
    test::WriteFile(folder / "added-later.txt", "x");
    auto second = PublishPackage::Prepare(folder, id);
    EXPECT_FALSE(second.packed);
    EXPECT_EQ(second.archiveSize, first.archiveSize);
    EXPECT_EQ(test::ReadZipContents(upload).count("added-later.txt"), 0u);
}

TEST_F(PublishPackageTest, AFolderThatCannotBePackedLeavesNoArchive) {
    auto result = PublishPackage::Prepare(dir / "books" / "missing", "1_X");
    EXPECT_FALSE(result.packed);
    EXPECT_NE(result.packError, 0);
    EXPECT_FALSE(result.archiveReady);
    EXPECT_EQ(result.archiveSize, 0u);
    EXPECT_FALSE(Exists(dir / "books" / "1_X.zip"));
}

}  // namespace
}  // namespace vell
