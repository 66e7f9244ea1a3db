#include "book/RepackFolder.h"

#include <gtest/gtest.h>
#include <minizip/unzip.h>

#include <zlib.h>

#include <map>
#include <random>

#include "platform/Random.h"
#include "support/book/LockChecks.h"
#include "support/platform/TempDir.h"
#include "support/platform/ZipWriter.h"

using namespace vell;
using vell::test::ReadFile;
using vell::test::ReadZip;
using vell::test::StopRequestGuard;
using vell::test::TempDir;
using vell::test::WriteFile;

namespace {

// An entry as it stands in the archive: its bytes before decompression.
struct RawEntry {
    int method = -1;
    std::string raw;
    unsigned long crc = 0;
    std::uint64_t size = 0;
};

std::map<std::string, RawEntry> RawEntries(const std::filesystem::path& archive) {
    std::map<std::string, RawEntry> entries;
    unzFile uf = unzOpen64(archive.c_str());
    if (!uf) return entries;
    for (int rc = unzGoToFirstFile(uf); rc == UNZ_OK; rc = unzGoToNextFile(uf)) {
        unz_file_info64 info{};
        char name[1024];
        if (unzGetCurrentFileInfo64(uf, &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK) break;
        RawEntry e;
        int level = 0;
        if (unzOpenCurrentFile2(uf, &e.method, &level, 1) != UNZ_OK) break;
        std::vector<char> buffer(1 << 16);
        int n;
        while ((n = unzReadCurrentFile(uf, buffer.data(), static_cast<unsigned>(buffer.size()))) > 0)
            e.raw.append(buffer.data(), static_cast<std::size_t>(n));
        unzCloseCurrentFile(uf);
        e.crc = info.crc;
        e.size = info.uncompressed_size;
        entries[name] = e;
    }
    unzClose(uf);
    return entries;
}

std::string OneShotDeflate(std::string_view in, int level) {
    z_stream z{};
    deflateInit2(&z, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, in.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(out.size() - z.avail_out);
    deflateEnd(&z);
    return out;
}

// What packing a file in one piece made of it: stored unless deflating the whole comes out
// smaller, and not tried when the first 16 KiB of a file above 32 KiB do not shrink by 2%.
RawEntry WholeFileEntry(const std::string& data) {
    RawEntry stored{0, data, crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())),
                    data.size()};
    if (data.empty()) return stored;
    const std::size_t sample = 16 * 1024;
    if (data.size() > 2 * sample &&
        OneShotDeflate(std::string_view(data).substr(0, sample), Z_BEST_SPEED).size() >= sample - sample / 50)
        return stored;
    std::string full = OneShotDeflate(data, Z_DEFAULT_COMPRESSION);
    if (full.size() >= data.size()) return stored;
    RawEntry deflated = stored;
    deflated.method = Z_DEFLATED;
    deflated.raw = full;
    return deflated;
}

std::string Text(std::size_t n, unsigned seed) {
    static const char* words[] = {"chapter ", "river ", "mountain ", "书 ", "\n", "the ", "章节 ", "lantern "};
    std::mt19937 rng(seed);
    std::string s;
    while (s.size() < n) s += words[rng() % 8];
    s.resize(n);
    return s;
}

std::string Letters(std::size_t n, unsigned seed, unsigned alphabet) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(alphabet == 256 ? rng() % 256 : 'a' + rng() % alphabet);
    return s;
}

std::uint32_t Little(const std::string& bytes, std::size_t at, int width) {
    std::uint32_t v = 0;
    for (int i = width - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(bytes.at(at + i));
    return v;
}

// Every entry's name with the general purpose flags of its central and its local header,
// read from the archive's bytes.
struct EntryFlags {
    std::string name;
    std::uint32_t central = 0;
    std::uint32_t local = 0;
};

std::vector<EntryFlags> FlagsOf(const std::string& zip) {
    std::vector<EntryFlags> out;
    std::size_t end = zip.rfind(std::string("PK\x05\x06", 4));
    if (end == std::string::npos) return out;
    std::size_t at = Little(zip, end + 16, 4);
    for (std::uint32_t n = Little(zip, end + 10, 2); n > 0; --n) {
        if (zip.compare(at, 4, std::string("PK\x01\x02", 4)) != 0) break;
        EntryFlags e;
        e.central = Little(zip, at + 8, 2);
        std::size_t nameLength = Little(zip, at + 28, 2);
        e.name = zip.substr(at + 46, nameLength);
        std::size_t local = Little(zip, at + 42, 4);
        e.local = zip.compare(local, 4, std::string("PK\x03\x04", 4)) == 0 ? Little(zip, local + 6, 2) : 0xFFFFFFFF;
        out.push_back(e);
        at += 46 + nameLength + Little(zip, at + 30, 2) + Little(zip, at + 32, 2);
    }
    return out;
}

}  // namespace

// Names are UTF-8 and say so (the language encoding flag, bit 11) in both headers of every
// entry but mimetype, which stays as EPUB readers check it: plain, with no flag at all.
TEST(RepackFolder, NamesAreMarkedAsUtf8) {
    TempDir dir;
    const std::map<std::string, std::string> files = {
        {"mimetype", "application/epub+zip"},
        {"OEBPS/café 章节.xhtml", Text(20000, 1)},         // deflated
        {"OEBPS/图片/photo.jpg", Letters(40000, 2, 256)},  // stored
        {"OEBPS/style.css", ""},
    };
    for (const auto& [name, data] : files) WriteFile(dir / "book" / name, data);
    ASSERT_EQ(RepackFolder(dir / "out.epub", dir / "book"), 0);

    std::map<std::string, EntryFlags> flags;
    for (const auto& e : FlagsOf(ReadFile(dir / "out.epub"))) flags[e.name] = e;
    const std::map<std::string, std::uint32_t> expected = {
        {"mimetype", 0},
        {"OEBPS/", 0x800},
        {"OEBPS/café 章节.xhtml", 0x800},
        {"OEBPS/图片/", 0x800},
        {"OEBPS/图片/photo.jpg", 0x800},
        {"OEBPS/style.css", 0x800},
    };
    ASSERT_EQ(flags.size(), expected.size());
    for (const auto& [name, flag] : expected) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(flags.count(name));
        EXPECT_EQ(flags[name].central, flag);
        EXPECT_EQ(flags[name].local, flag);
    }
    // The names read back as they were, and so do the contents.
    auto entries = ReadZip(dir / "out.epub");
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries[0].name, "mimetype");
    for (const auto& e : entries) {
        if (files.count(e.name)) {
            EXPECT_EQ(e.data, files.at(e.name)) << e.name;
        }
    }
    EXPECT_EQ(RawEntries(dir / "out.epub")["OEBPS/café 章节.xhtml"].method, Z_DEFLATED);
    EXPECT_EQ(RawEntries(dir / "out.epub")["OEBPS/图片/photo.jpg"].method, 0);
}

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
    EXPECT_EQ(raw[8], 0);                                // method: stored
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
    for (const char* folder : {"META-INF/", "OEBPS/", "OEBPS/images/", "OEBPS/text/"})
        EXPECT_TRUE(byName.count(folder)) << folder;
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

// Files pass through in pieces, yet every entry holds exactly what packing the file in one
// piece gave: the same choice of method and the same deflated bytes, for sizes around a piece
// and for deflated output large enough to wait in a temporary file.
TEST(RepackFolder, PieceByPieceEntriesEqualWholeFileEntries) {
    const std::size_t P = kRepackPieceBytes;
    std::string nearlyRandom = Letters(16 * 1024, 11, 200) + Letters(4u << 20, 12, 256);
    const std::map<std::string, std::string> files = {
        {"mimetype", "application/epub+zip"},
        {"a/piece-less-one.xhtml", Text(P - 1, 1)},
        {"a/piece.xhtml", Text(P, 2)},
        {"a/piece-and-one.xhtml", Text(P + 1, 3)},
        {"a/pieces.xhtml", Text(2 * P + 7, 4)},
        {"b/large-text.xhtml", Letters(5u << 20, 5, 16)},  // deflates to well above what memory holds
        {"b/sample-shrinks-whole-does-not.bin", nearlyRandom},
        {"b/ciphertext.xhtml", Letters(3 * P + 16, 6, 256)},
        {"b/small.css", "body { margin: 0 }"},
        {"b/empty.css", ""},
    };
    // The premises: these two take the paths they are meant to.
    EXPECT_GT(WholeFileEntry(files.at("b/large-text.xhtml")).raw.size(), kRepackHeldBytes);
    EXPECT_EQ(WholeFileEntry(nearlyRandom).method, 0);
    EXPECT_LT(OneShotDeflate(nearlyRandom.substr(0, 16 * 1024), Z_BEST_SPEED).size(), 16 * 1024 - 16 * 1024 / 50);

    TempDir dir;
    for (const auto& [name, data] : files) WriteFile(dir / "book" / name, data);
    std::filesystem::create_directories(dir / "out");
    ASSERT_EQ(RepackFolder(dir / "out" / "book.epub", dir / "book"), 0);

    auto entries = RawEntries(dir / "out" / "book.epub");
    for (const auto& [name, data] : files) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(entries.count(name));
        const RawEntry& got = entries[name];
        RawEntry expected = name == "mimetype" ? RawEntry{0, data, 0, data.size()} : WholeFileEntry(data);
        EXPECT_EQ(got.method, expected.method);
        EXPECT_EQ(got.size, data.size());
        EXPECT_EQ(got.crc, crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
        EXPECT_TRUE(got.raw == expected.raw) << "raw bytes differ: " << got.raw.size() << " vs " << expected.raw.size();
    }
    // The temporary file of the large deflate leaves no trace.
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(dir / "out")) left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"book.epub"});
}

// A stop, from the caller or the program, ends the packing between files or inside one and
// leaves neither an archive nor a partial one.
TEST(RepackFolder, StopLeavesNoArchive) {
    StopRequestGuard guard;
    struct Case {
        const char* what;
        bool programStop;
        int stopAt;  // the question from which on the caller's check says stop
    };
    const Case cases[] = {
        {"before the first file", false, 1},
        {"between files", false, 3},
        {"inside the large file", false, 6},
        {"program stop request", true, 0},
    };
    TempDir dir;
    WriteFile(dir / "book" / "mimetype", "application/epub+zip");
    WriteFile(dir / "book" / "a.xhtml", Text(1000, 1));
    WriteFile(dir / "book" / "b.xhtml", Letters(8 * kRepackPieceBytes, 2, 16));
    WriteFile(dir / "book" / "c.xhtml", Text(1000, 3));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(dir / "out");
        std::filesystem::create_directories(dir / "out");
        int questions = 0;
        if (c.programStop) RequestStop();
        EXPECT_EQ(
            RepackFolder(dir / "out" / "book.epub", dir / "book", [&] { return c.stopAt && ++questions >= c.stopAt; }),
            kRepackStopped);
        ClearStopRequest();
        EXPECT_TRUE(std::filesystem::is_empty(dir / "out"));
    }
}
