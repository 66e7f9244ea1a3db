#include "book/RepackFolder.h"

#include <gtest/gtest.h>
#include <minizip/unzip.h>

#include <map>

#include "platform/Random.h"
#include "support/TempDir.h"
#include "support/ZipWriter.h"

using namespace vell;
using vell::test::ReadFile;
using vell::test::TempDir;
using vell::test::WriteFile;
using vell::test::ReadZip;

namespace {


}  // namespace

TEST(RepackFolder, MimetypeFirstStoredAndEveryFileBackByteForByte) {
    TempDir dir;
    auto book = dir / "book";
    auto random = OsRandomBytes(40000);
    auto bigRandom = OsRandomBytes(200000);
    std::string bigText;
    while (bigText.size() < 300000) bigText += "A chapter of prose, long enough to be judged by its first part. ";
    const std::map<std::string, std::string> files = {
        {"META-INF/container.xml", "<container>" + std::string(2000, ' ') + "</container>"},
        {"OEBPS/text/ch1.xhtml", std::string(5000, 'a') + "中文"},
        {"OEBPS/text/ch2.xhtml", std::string(random.begin(), random.end())},  // like ciphertext
        {"OEBPS/empty.css", ""},
        {"OEBPS/text/big.xhtml", bigText},
        {"OEBPS/images/photo.jpg", std::string(bigRandom.begin(), bigRandom.end())},
        {"aaa.txt", "sorted before mimetype"},
        {"mimetype", "application/epub+zip"},
    };
    for (const auto& [name, data] : files) WriteFile(book / name, data);
    auto archive = dir / "out.epub";
    WriteFile(archive, "an older file of the same name");
    ASSERT_EQ(RepackFolder(archive, book), 0);

    // The first local header names "mimetype", stored, without extra field, so its content
    // stands at byte 38 as EPUB readers check.
    std::string raw = ReadFile(archive);
    ASSERT_GT(raw.size(), 58u);
    EXPECT_EQ(raw.substr(0, 4), std::string("PK\x03\x04", 4));
    EXPECT_EQ(raw[8], 0);                           // method: stored
    EXPECT_EQ(raw.substr(28, 2), std::string(2, '\0'));  // extra field length
    EXPECT_EQ(raw.substr(30, 8), "mimetype");
    EXPECT_EQ(raw.substr(38, 20), "application/epub+zip");

    auto entries = ReadZip(archive);
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries[0].name, "mimetype");
    std::map<std::string, vell::test::ZipReadEntry> byName;
    for (const auto& e : entries) byName[e.name] = e;
    for (const auto& [name, data] : files) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(byName.count(name));
        EXPECT_EQ(byName[name].data, data);
        EXPECT_TRUE(byName[name].crcOk) << "CRC must match";
        EXPECT_EQ(byName[name].extra, 0u);
    }
    EXPECT_EQ(byName["OEBPS/text/ch1.xhtml"].method, Z_DEFLATED);
    EXPECT_EQ(byName["OEBPS/text/ch2.xhtml"].method, 0) << "incompressible entries are stored";
    EXPECT_EQ(byName["OEBPS/empty.css"].method, 0);
    EXPECT_EQ(byName["OEBPS/text/big.xhtml"].method, Z_DEFLATED);
    EXPECT_EQ(byName["OEBPS/images/photo.jpg"].method, 0);
    // Folder entries are there too, and nothing else.
    for (const char* folder : {"META-INF/", "OEBPS/", "OEBPS/images/", "OEBPS/text/"}) EXPECT_TRUE(byName.count(folder)) << folder;
    EXPECT_EQ(entries.size(), files.size() + 4);
    EXPECT_FALSE(std::filesystem::exists(dir / "out.epub.part"));
}

TEST(RepackFolder, FolderWithoutMimetypeIsPackedAsItIs) {
    TempDir dir;
    WriteFile(dir / "in" / "a.txt", "a");
    ASSERT_EQ(RepackFolder(dir / "out.zip", dir / "in"), 0);
    auto entries = ReadZip(dir / "out.zip");
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, "a.txt");
}

TEST(RepackFolder, FailureLeavesNoArchive) {
    TempDir dir;
    EXPECT_NE(RepackFolder(dir / "out.epub", dir / "missing"), 0);
    EXPECT_FALSE(std::filesystem::exists(dir / "out.epub"));
    WriteFile(dir / "in" / "a.txt", "a");
    EXPECT_NE(RepackFolder(dir / "no" / "such" / "out.epub", dir / "in"), 0);
    EXPECT_FALSE(std::filesystem::exists(dir / "no"));
}
