#include "book/ContentProtection.h"

#include <gtest/gtest.h>

#include <map>

#include "CryptoCheck.h"
#include "platform/Random.h"
#include "support/TempDir.h"

using namespace vell;
using vell::test::ReadFile;
using vell::test::TempDir;
using vell::test::WriteFile;

namespace {

const AesKey kKey = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
const AesIv kIv = {0xa0, 0xa1, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xab, 0xac, 0xad, 0xae, 0xaf};

// Each character of text must be in the class of the same position in the pattern:
// 'H' upper-case hexadecimal digit, 'h' lower-case one, anything else itself.
bool MatchesHexPattern(const std::string& text, const std::string& pattern) {
    if (text.size() != pattern.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        bool digit = c >= '0' && c <= '9';
        if (pattern[i] == 'H' ? !(digit || (c >= 'A' && c <= 'F'))
                              : pattern[i] == 'h' ? !(digit || (c >= 'a' && c <= 'f')) : c != pattern[i])
            return false;
    }
    return true;
}

std::string Pattern(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 26);
    return s;
}

const std::uint8_t* U8(const std::string& s) { return reinterpret_cast<const std::uint8_t*>(s.data()); }

}  // namespace

TEST(ContentProtection, BufferRoundTripsAndMatchesOpenSslForEveryPaddingLength) {
    for (std::size_t n : {0u, 1u, 15u, 16u, 17u, 31u, 32u, 33u, 1000u}) {
        SCOPED_TRACE(n);
        std::string plain = Pattern(n);
        std::string cipher(PaddedLength(n), '\0');
        std::size_t length = 0;
        ASSERT_EQ(EncryptBuffer(kKey, kIv, U8(plain), n, reinterpret_cast<std::uint8_t*>(cipher.data()), length), 0);
        EXPECT_EQ(length, n - n % 16 + 16);
        EXPECT_EQ(cipher, vell::test::OpenSslEncrypt(kKey.data(), kIv.data(), plain));
        EXPECT_EQ(vell::test::OpenSslDecrypt(kKey.data(), kIv.data(), cipher), plain);

        std::string back(cipher.size(), '\0');
        std::size_t backLength = 0;
        ASSERT_EQ(DecryptBuffer(kKey, kIv, U8(cipher), cipher.size(), reinterpret_cast<std::uint8_t*>(back.data()),
                                backLength), 0);
        EXPECT_EQ(back.substr(0, backLength), plain);
    }
}

TEST(ContentProtection, DecryptBufferChecksLengthAndPaddingByte) {
    struct Case {
        const char* what;
        std::string plainBlocks;  // encrypted without padding to make the ciphertext
        int result;
        std::size_t length;
    };
    std::string sixteen(16, 'x');
    const Case cases[] = {
        {"last byte 16 drops a whole block", sixteen + std::string(16, '\x10'), 0, 16},
        {"last byte 17 is refused", sixteen + std::string(15, 'y') + "\x11", -1, 0},
        {"last byte 0 keeps everything", sixteen + std::string(15, 'y') + std::string(1, '\0'), 0, 32},
        {"last byte 1", std::string(15, 'z') + "\x01", 0, 15},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string cipher = vell::test::OpenSslEncrypt(kKey.data(), kIv.data(), c.plainBlocks, false);
        std::string out(cipher.size(), '\0');
        std::size_t length = 999;
        EXPECT_EQ(DecryptBuffer(kKey, kIv, U8(cipher), cipher.size(), reinterpret_cast<std::uint8_t*>(out.data()),
                                length), c.result);
        if (c.result == 0) {
            EXPECT_EQ(length, c.length);
        }
    }
    std::uint8_t out[32];
    std::size_t length = 0;
    std::string odd(17, 'q');
    EXPECT_EQ(DecryptBuffer(kKey, kIv, U8(odd), odd.size(), out, length), -1);
    EXPECT_EQ(DecryptBuffer(kKey, kIv, out, 0, out, length), -1);
}

TEST(ContentProtection, FileInPlaceHasIvInFrontAndDecryptsWithOpenSsl) {
    TempDir dir;
    for (std::size_t n : {0u, 16u, 17u, 100000u}) {
        SCOPED_TRACE(n);
        auto file = dir / ("chapter" + std::to_string(n) + ".xhtml");
        std::string plain = Pattern(n);
        WriteFile(file, plain);
        ASSERT_EQ(EncryptFileInPlace(kIv, file, kKey), 0);
        std::string stored = ReadFile(file);
        EXPECT_EQ(stored.size(), n - n % 16 + 32);
        EXPECT_EQ(stored.substr(0, 16), std::string(kIv.begin(), kIv.end()));
        EXPECT_EQ(vell::test::DecryptProtectedFile(kKey.data(), stored), plain);
    }
}

TEST(ContentProtection, FileThatCannotBeReadFailsAndStaysAsItWas) {
    TempDir dir;
    EXPECT_EQ(EncryptFileInPlace(kIv, dir / "missing.xhtml", kKey), -1);
    EXPECT_FALSE(std::filesystem::exists(dir / "missing.xhtml"));
    std::filesystem::create_directory(dir / "folder.xhtml");
    EXPECT_EQ(EncryptFileInPlace(kIv, dir / "folder.xhtml", kKey), -1);
    EXPECT_TRUE(std::filesystem::is_directory(dir / "folder.xhtml"));
}

TEST(ContentProtection, TextToFileHoldsOnlyTheCiphertext) {
    TempDir dir;
    auto file = dir / "temp.xml";
    WriteFile(file, "old content that is longer than the new one, to be truncated away");
    ASSERT_EQ(EncryptTextToFile("<a>文本</a>", file, kKey, kIv), 0);
    std::string stored = ReadFile(file);
    EXPECT_EQ(stored.size(), 16u);
    EXPECT_EQ(vell::test::OpenSslDecrypt(kKey.data(), kIv.data(), stored), "<a>文本</a>");
}

TEST(ContentProtection, KeysAndIvsAreFreshEvenForTheSameThreadSeed) {
    // The generator must not depend on the per-thread pseudo-random sequence.
    AesKey a{}, b{};
    AesIv ivA{}, ivB{};
    SeedThreadRandom(7);
    ASSERT_EQ(GenerateContentKey(a), 0);
    ASSERT_EQ(GenerateIv(ivA), 0);
    SeedThreadRandom(7);
    ASSERT_EQ(GenerateContentKey(b), 0);
    ASSERT_EQ(GenerateIv(ivB), 0);
    EXPECT_NE(a, b);
    EXPECT_NE(ivA, ivB);
    EXPECT_NE(a, AesKey{});
    EXPECT_TRUE(MatchesHexPattern(FormatContentKey(a), std::string(32, 'h')));
}

TEST(ContentProtection, ContentIdIsUserUnderscoreAndGuidDigits) {
    std::string id = MakeContentId("u'42");
    EXPECT_TRUE(MatchesHexPattern(id, "u'42_" + std::string(12, 'H') + "4hhh" + std::string(16, 'H'))) << id;
    EXPECT_NE(MakeContentId("u"), MakeContentId("u"));
}

TEST(ContentProtection, KeyFromTextIsMd5OfSha1) {
    for (std::string text : {"", "u1_0123", "出版社_ABC"}) {
        AesKey key = DeriveKeyFromText(text);
        EXPECT_EQ(std::vector<std::uint8_t>(key.begin(), key.end()),
                  [&] { auto k = vell::test::Md5OfSha1(text); return std::vector<std::uint8_t>(k.begin(), k.end()); }());
    }
    EXPECT_EQ(FormatContentKey(kKey), "0102030405060708090a0b0c0d0e0f10");
}

// A book in its unpack folder: six chapters, a guide naming two of them with a type and one
// without, an image page of another media type in the spine, and spine entries that name
// nothing.
class ProtectBookTest : public ::testing::Test {
public:
    void MakeBook(const std::string& packageFolder) {
        std::string p = packageFolder.empty() ? "" : packageFolder + "/";
        std::string manifest, spine;
        for (int i = 1; i <= 6; ++i) {
            std::string id = "c" + std::to_string(i);
            manifest += "<item id=\"" + id + "\" href=\"text/" + id + ".xhtml\" media-type=\"application/xhtml+xml\"/>";
            WriteFile(dir_.path() / (p + "text/" + id + ".xhtml"), "<html>chapter " + std::to_string(i) + "</html>");
            if (i == 2) spine += "<itemref idref=\"img\"/><itemref/><itemref idref=\"nothing\"/>";
            spine += "<itemref idref=\"" + id + "\"/>";
        }
        manifest += "<item id=\"img\" href=\"text/image.html\" media-type=\"image/svg+xml\"/>";
        manifest += "<item id=\"ncx\" href=\"toc.ncx\" media-type=\"application/x-dtbncx+xml\"/>";
        WriteFile(dir_.path() / (p + "text/image.html"), "<svg/>");
        std::string opf = "<?xml version=\"1.0\" encoding=\"utf-8\"?><package version=\"2.0\"><manifest>" + manifest +
                          "</manifest><spine toc=\"ncx\">" + spine +
                          "</spine><guide><reference type=\"cover\" href=\"text/c1.xhtml\"/>"
                          "<reference type=\"toc\" href=\"text/c5.xhtml\"/>"
                          "<reference href=\"text/c6.xhtml\"/></guide></package>";
        WriteFile(dir_.path() / (p + "content.opf"), opf);
        rootfile_ = p + "content.opf";
        prefix_ = p;
    }
    std::string Chapter(int i) const { return prefix_ + "text/c" + std::to_string(i) + ".xhtml"; }

    TempDir dir_;
    std::string rootfile_;
    std::string prefix_;
};

TEST_F(ProtectBookTest, FreeAllowanceCountsGuidePagesAndSkipsOtherMediaTypes) {
    struct Case {
        int freeChapters;
        std::string flags;  // listed chapters c1..c6 in spine order
    };
    // Two typed guide entries add two to the allowance; c5, named by a typed guide entry,
    // stays free wherever it falls; c6's guide entry has no type and exempts nothing.
    const Case cases[] = {
        {0, "001101"},
        {2, "000001"},
        {1, "000101"},
        {100, "000000"},
        {-3, "001101"},
    };
    for (const auto& c : cases) {
        for (const char* folder : {"OEBPS", ""}) {
            SCOPED_TRACE(std::to_string(c.freeChapters) + " in '" + folder + "'");
            std::filesystem::remove_all(dir_.path());
            std::filesystem::create_directories(dir_.path());
            MakeBook(folder);
            std::string error;
            ASSERT_EQ(ProtectBook(rootfile_, dir_.path(), kKey, kIv, c.freeChapters, "u1_ID", &error), 0) << error;

            std::string expected =
                "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<rights>\n    <files>\n";
            for (int i = 1; i <= 6; ++i) {
                bool encrypted = c.flags[static_cast<std::size_t>(i - 1)] == '1';
                expected += "        <file contentId=\"u1_ID\" ciphertext=\"" + std::string(encrypted ? "1" : "0") +
                            "\">" + Chapter(i) + "</file>\n";
                std::string stored = ReadFile(dir_.path() / Chapter(i));
                std::string plain = "<html>chapter " + std::to_string(i) + "</html>";
                if (encrypted) {
                    EXPECT_EQ(vell::test::DecryptProtectedFile(kKey.data(), stored), plain) << i;
                } else {
                    EXPECT_EQ(stored, plain) << i;
                }
            }
            expected += "    </files>\n</rights>\n";
            EXPECT_EQ(ReadFile(dir_.path() / "META-INF" / "rights.xml"), expected);
            EXPECT_EQ(ReadFile(dir_.path() / (prefix_ + "text/image.html")), "<svg/>");
        }
    }
}

// The count asked before locking must match what protecting then does, and asking changes
// nothing in the book.
TEST_F(ProtectBookTest, CountOfChaptersToEncryptMatchesProtectingAndTouchesNothing) {
    struct Case {
        bool guide;  // the book's guide with its two typed entries (c1 and c5)
        int freeChapters;
        int count;
    };
    const Case cases[] = {
        {false, 0, 6}, {false, 1, 5}, {false, 6, 0}, {false, 7, 0},
        // The typed guide entries add two to the allowance and keep c5 free wherever it falls.
        {true, 0, 3}, {true, 1, 2}, {true, 2, 1}, {true, 3, 1}, {true, 4, 0}, {true, 6, 0}, {true, 7, 0}, {true, -3, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.guide ? "guide, " : "no guide, ") + std::to_string(c.freeChapters) + " free");
        std::filesystem::remove_all(dir_.path());
        std::filesystem::create_directories(dir_.path());
        MakeBook("OEBPS");
        if (!c.guide) {
            std::string opf = ReadFile(dir_.path() / rootfile_);
            auto start = opf.find("<guide>");
            opf.erase(start, opf.find("</guide>") + 8 - start);
            WriteFile(dir_.path() / rootfile_, opf);
        }
        std::map<std::string, std::string> before;
        for (const auto& e : std::filesystem::recursive_directory_iterator(dir_.path()))
            if (e.is_regular_file()) before[e.path().string()] = ReadFile(e.path());

        EXPECT_EQ(CountChaptersToEncrypt(rootfile_, dir_.path(), c.freeChapters), c.count);
        for (const auto& [path, bytes] : before) EXPECT_EQ(ReadFile(path), bytes) << path;
        EXPECT_FALSE(std::filesystem::exists(dir_.path() / "META-INF"));

        ASSERT_EQ(ProtectBook(rootfile_, dir_.path(), kKey, kIv, c.freeChapters, "u1_ID"), 0);
        std::string rights = ReadFile(dir_.path() / "META-INF" / "rights.xml");
        int encrypted = 0;
        for (auto at = rights.find("ciphertext=\"1\""); at != std::string::npos; at = rights.find("ciphertext=\"1\"", at + 1))
            ++encrypted;
        EXPECT_EQ(encrypted, c.count);
    }
    EXPECT_EQ(CountChaptersToEncrypt("OEBPS/missing.opf", dir_.path(), 0), -1);
    EXPECT_EQ(CountChaptersToEncrypt("../outside.opf", dir_.path(), 0), -1);
}

TEST_F(ProtectBookTest, FailuresWriteNoRightsFileAndSayWhy) {
    struct Case {
        const char* what;
        void (*damage)(ProtectBookTest&);
        const char* reasonPart;
    };
    const Case cases[] = {
        {"missing chapter", [](ProtectBookTest& t) { std::filesystem::remove(t.dir_.path() / t.Chapter(4)); },
         "text/c4.xhtml"},
        {"package missing", [](ProtectBookTest& t) { std::filesystem::remove(t.dir_.path() / t.rootfile_); },
         "package"},
        {"package not XML", [](ProtectBookTest& t) { WriteFile(t.dir_.path() / t.rootfile_, "<package><oops"); },
         "package"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(dir_.path());
        std::filesystem::create_directories(dir_.path());
        MakeBook("OEBPS");
        c.damage(*this);
        std::string error;
        EXPECT_EQ(ProtectBook(rootfile_, dir_.path(), kKey, kIv, 0, "u1_ID", &error), -1);
        EXPECT_NE(error.find(c.reasonPart), std::string::npos) << error;
        EXPECT_FALSE(std::filesystem::exists(dir_.path() / "META-INF" / "rights.xml"));
    }
}

TEST(ProtectBook, HrefLeavingTheBookIsRefusedAndTheFileOutsideIsUntouched) {
    TempDir outer;
    auto book = outer / "book";
    WriteFile(outer / "victim.xhtml", "keep me");
    for (std::string href : {"../../victim.xhtml", "..\\..\\victim.xhtml", "/etc/hostname"}) {
        SCOPED_TRACE(href);
        WriteFile(book / "OEBPS" / "content.opf",
                  "<package><manifest><item id=\"a\" href=\"" + href +
                      "\" media-type=\"application/xhtml+xml\"/></manifest><spine><itemref idref=\"a\"/></spine></package>");
        std::string error;
        EXPECT_EQ(ProtectBook("OEBPS/content.opf", book, kKey, kIv, 0, "id", &error), -1);
        EXPECT_EQ(ReadFile(outer / "victim.xhtml"), "keep me");
        EXPECT_FALSE(std::filesystem::exists(book / "META-INF" / "rights.xml"));
    }
}

TEST(WriteRightsFile, ReplacesAnEarlierFileAndEscapesTexts) {
    TempDir dir;
    WriteFile(dir / "META-INF" / "rights.xml", "old");
    ASSERT_EQ(WriteRightsFile(dir.path(), {{"a&b.xhtml", true}}, "u<1>_X"), 0);
    EXPECT_EQ(ReadFile(dir / "META-INF" / "rights.xml"),
              "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<rights>\n    <files>\n"
              "        <file contentId=\"u&lt;1&gt;_X\" ciphertext=\"1\">a&amp;b.xhtml</file>\n"
              "    </files>\n</rights>\n");
}
