/*
 * Tests for the content protection functions: AES-128-CBC encryption of buffers, files, text and
 * streams, checked byte for byte against OpenSSL under a fixed key and IV; key, IV and content id
 * generation; key derivation; and ProtectBook, which reads a book's OPF package, encrypts the
 * chapters beyond the free ones and writes META-INF/rights.xml. ProtectBookTest::MakeBook builds
 * one small book in a temporary folder, and each case wipes and rebuilds that folder so cases
 * cannot see each other's files. The streaming tests feed EncryptStream through ReadSome and
 * WriteAll callbacks to prove it matches the whole-buffer result, keeps memory bounded and stops
 * cleanly. Tests that set the program-wide stop request hold a StopRequestGuard and clear the
 * request after each use.
 */
#include "book/ContentProtection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>

#include "platform/Random.h"
#include "support/book/CryptoCheck.h"
#include "support/book/LockChecks.h"
#include "support/platform/TempDir.h"

using namespace vell;
using vell::test::ReadFile;
using vell::test::StopRequestGuard;
using vell::test::TempDir;
using vell::test::WriteFile;

namespace {

// A fixed 16-byte key and IV make every ciphertext reproducible, so the library's output can be
// compared with OpenSSL's for the same inputs.
const AesKey kKey = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
const AesIv kIv = {0xa0, 0xa1, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xab, 0xac, 0xad, 0xae, 0xaf};

// Each character of text must be in the class of the same position in the pattern:
// 'H' upper-case hexadecimal digit, 'h' lower-case one, anything else itself.
bool MatchesHexPattern(const std::string& text, const std::string& pattern) {
    // A length mismatch fails at once, so the pattern also fixes the exact length of the text.
    if (text.size() != pattern.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        bool digit = c >= '0' && c <= '9';
        // The nested conditional picks the test for this position: for 'H' the character must be
        // 0-9 or A-F, for 'h' it must be 0-9 or a-f, and any other pattern character must appear
        // literally.
        if (pattern[i] == 'H'   ? !(digit || (c >= 'A' && c <= 'F'))
            : pattern[i] == 'h' ? !(digit || (c >= 'a' && c <= 'f'))
                                : c != pattern[i])
            return false;
    }
    return true;
}

// Plaintext of n bytes cycling through the lower-case alphabet; for example n = 28 gives
// "abc…zab".
std::string Pattern(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 26);
    return s;
}

// Views a string's bytes as the unsigned byte pointer the encryption functions take.
const std::uint8_t* U8(const std::string& s) { return reinterpret_cast<const std::uint8_t*>(s.data()); }

}  // namespace

TEST(ContentProtection, BufferRoundTripsAndMatchesOpenSslForEveryPaddingLength) {
    // Sizes sit on both sides of the 16-byte block boundary, so every padding length from 1 to 16
    // occurs: 0 and 16 get a whole padding block, 1 gets 15 bytes of padding, 15 gets one byte.
    for (std::size_t n : {0u, 1u, 15u, 16u, 17u, 31u, 32u, 33u, 1000u}) {
        SCOPED_TRACE(n);
        std::string plain = Pattern(n);
        std::string cipher(PaddedLength(n), '\0');
        std::size_t length = 0;
        ASSERT_EQ(EncryptBuffer(kKey, kIv, U8(plain), n, reinterpret_cast<std::uint8_t*>(cipher.data()), length), 0);
        // Padding always adds 1 to 16 bytes: n = 16 gives 32, n = 17 gives 32, n = 15 gives 16 and
        // n = 0 gives 16.
        EXPECT_EQ(length, n - n % 16 + 16);
        EXPECT_EQ(cipher, vell::test::OpenSslEncrypt(kKey.data(), kIv.data(), plain));
        EXPECT_EQ(vell::test::OpenSslDecrypt(kKey.data(), kIv.data(), cipher), plain);

        // The decrypted text is never longer than the ciphertext, so a buffer of the cipher's size
        // is enough; only the first backLength bytes are compared.
        std::string back(cipher.size(), '\0');
        std::size_t backLength = 0;
        ASSERT_EQ(DecryptBuffer(kKey, kIv, U8(cipher), cipher.size(), reinterpret_cast<std::uint8_t*>(back.data()),
                                backLength),
                  0);
        EXPECT_EQ(back.substr(0, backLength), plain);
    }
}

// Ciphertexts are made from plaintext blocks without padding, so the last plaintext byte stands in
// as the padding count; the cases expect 1 to 16 to strip that many bytes, 0 to strip nothing and
// 17 to be refused, with the bytes before it not compared.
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
        // The false argument turns OpenSSL padding off, so 32 bytes of plainBlocks become exactly
        // 32 bytes of ciphertext.
        std::string cipher = vell::test::OpenSslEncrypt(kKey.data(), kIv.data(), c.plainBlocks, false);
        std::string out(cipher.size(), '\0');
        // Starting from 999 means a successful call must have written the length itself; the
        // length is checked only on success.
        std::size_t length = 999;
        EXPECT_EQ(
            DecryptBuffer(kKey, kIv, U8(cipher), cipher.size(), reinterpret_cast<std::uint8_t*>(out.data()), length),
            c.result);
        if (c.result == 0) {
            EXPECT_EQ(length, c.length);
        }
    }
    // Input that is not a whole number of blocks (17 bytes) and empty input are both refused with
    // -1.
    std::uint8_t out[32];
    std::size_t length = 0;
    std::string odd(17, 'q');
    EXPECT_EQ(DecryptBuffer(kKey, kIv, U8(odd), odd.size(), out, length), -1);
    EXPECT_EQ(DecryptBuffer(kKey, kIv, out, 0, out, length), -1);
}

// The stored file is the IV followed by the padded ciphertext: n = 17 gives 16 + 32 = 48 bytes, n
// = 0 gives 16 + 16 = 32.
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
        // Only the key is passed to the decryption helper, since the file itself carries its IV in
        // its first 16 bytes.
        EXPECT_EQ(vell::test::DecryptProtectedFile(kKey.data(), stored), plain);
    }
}

// A file that cannot be read returns -1 without creating anything: the missing file stays missing
// and the directory given as a file stays a directory.
TEST(ContentProtection, FileThatCannotBeReadFailsAndStaysAsItWas) {
    TempDir dir;
    EXPECT_EQ(EncryptFileInPlace(kIv, dir / "missing.xhtml", kKey), -1);
    EXPECT_FALSE(std::filesystem::exists(dir / "missing.xhtml"));
    std::filesystem::create_directory(dir / "folder.xhtml");
    EXPECT_EQ(EncryptFileInPlace(kIv, dir / "folder.xhtml", kKey), -1);
    EXPECT_TRUE(std::filesystem::is_directory(dir / "folder.xhtml"));
}

// Unlike EncryptFileInPlace, the text form stores no IV: the 13 UTF-8 bytes of the text (each of
// the two CJK characters takes three) pad to one 16-byte block, and the longer old content must be
// truncated away.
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
    // Seeding the per-thread generator with the same value before each pair of calls would
    // reproduce any values taken from that sequence; different results show the key and IV come
    // from elsewhere.
    SeedThreadRandom(7);
    ASSERT_EQ(GenerateContentKey(a), 0);
    ASSERT_EQ(GenerateIv(ivA), 0);
    SeedThreadRandom(7);
    ASSERT_EQ(GenerateContentKey(b), 0);
    ASSERT_EQ(GenerateIv(ivB), 0);
    EXPECT_NE(a, b);
    EXPECT_NE(ivA, ivB);
    // The key must also not be all zero bytes, the value an untouched AesKey holds.
    EXPECT_NE(a, AesKey{});
    EXPECT_TRUE(MatchesHexPattern(FormatContentKey(a), std::string(32, 'h')));
}

// The user id is kept verbatim, quote included, followed by an underscore and 32 hex digits in a
// version-4 GUID shape: twelve upper-case digits, a literal '4', three lower-case digits, then
// sixteen upper-case digits.
TEST(ContentProtection, ContentIdIsUserUnderscoreAndGuidDigits) {
    std::string id = MakeContentId("u'42");
    EXPECT_TRUE(MatchesHexPattern(id, "u'42_" + std::string(12, 'H') + "4hhh" + std::string(16, 'H'))) << id;
    EXPECT_NE(MakeContentId("u"), MakeContentId("u"));
}

// The expected key is the test helper's MD5 of the SHA-1 of the text, checked for empty, ASCII and
// multibyte UTF-8 text alike.
TEST(ContentProtection, KeyFromTextIsMd5OfSha1) {
    for (std::string text : {"", "u1_0123", "出版社_ABC"}) {
        AesKey key = DeriveKeyFromText(text);
        EXPECT_EQ(std::vector<std::uint8_t>(key.begin(), key.end()), [&] {
            auto k = vell::test::Md5OfSha1(text);
            return std::vector<std::uint8_t>(k.begin(), k.end());
        }());
    }
    // Formatting writes each byte as two lower-case hex digits in order, so the last byte, 16,
    // becomes "10".
    EXPECT_EQ(FormatContentKey(kKey), "0102030405060708090a0b0c0d0e0f10");
}

// A book in its unpack folder: six chapters, a guide naming two of them with a type and one
// without, an image page of another media type in the spine, and spine entries that name
// nothing.
class ProtectBookTest : public ::testing::Test {
public:
    // An empty packageFolder puts content.opf at the book's root; otherwise it and the text folder
    // sit under that folder, and hrefs in the package stay relative to it.
    void MakeBook(const std::string& packageFolder) {
        std::string p = packageFolder.empty() ? "" : packageFolder + "/";
        std::string manifest, spine;
        for (int i = 1; i <= 6; ++i) {
            std::string id = "c" + std::to_string(i);
            manifest += "<item id=\"" + id + "\" href=\"text/" + id + ".xhtml\" media-type=\"application/xhtml+xml\"/>";
            WriteFile(dir_.path() / (p + "text/" + id + ".xhtml"), "<html>chapter " + std::to_string(i) + "</html>");
            // Just before c2 the spine gets an image page, an itemref with no idref and one naming
            // an id the manifest lacks, so ProtectBook must skip entries that are not pages.
            if (i == 2) spine += "<itemref idref=\"img\"/><itemref/><itemref idref=\"nothing\"/>";
            spine += "<itemref idref=\"" + id + "\"/>";
        }
        manifest += "<item id=\"img\" href=\"text/image.html\" media-type=\"image/svg+xml\"/>";
        // The ncx item matches the spine's toc attribute; it is never a spine entry and so never a
        // listed page.
        manifest += "<item id=\"ncx\" href=\"toc.ncx\" media-type=\"application/x-dtbncx+xml\"/>";
        WriteFile(dir_.path() / (p + "text/image.html"), "<svg/>");
        // The guide types c1 as cover and c5 as toc; the reference to c6 has no type and so
        // exempts nothing.
        std::string opf = "<?xml version=\"1.0\" encoding=\"utf-8\"?><package version=\"2.0\"><manifest>" + manifest +
                          "</manifest><spine toc=\"ncx\">" + spine +
                          "</spine><guide><reference type=\"cover\" href=\"text/c1.xhtml\"/>"
                          "<reference type=\"toc\" href=\"text/c5.xhtml\"/>"
                          "<reference href=\"text/c6.xhtml\"/></guide></package>";
        WriteFile(dir_.path() / (p + "content.opf"), opf);
        rootfile_ = p + "content.opf";
        prefix_ = p;
    }
    // Chapter paths include the package folder, since rights.xml lists each file relative to the
    // book root, not to the package.
    std::string Chapter(int i) const { return prefix_ + "text/c" + std::to_string(i) + ".xhtml"; }

    TempDir dir_;
    std::string rootfile_;
    std::string prefix_;
};

TEST_F(ProtectBookTest, FreeChaptersFromTheSpineAndPagesAReaderOpensWith) {
    struct Case {
        int freeChapters;
        std::string flags;  // listed pages c1..c6 in spine order
    };
    // The book has no readable contents, so its chapters are its pages less the cover (c1)
    // and contents (c5) pages the guide names: c2, c3, c4 and c6. The contents page stays free
    // wherever it falls; c6's guide entry has no type and exempts nothing; the image page is
    // neither listed nor encrypted.
    const Case cases[] = {
        {0, "011101"}, {2, "000101"}, {1, "001101"}, {100, "000000"}, {-3, "011101"},
    };
    for (const auto& c : cases) {
        // Each case runs with the package in OEBPS and at the root, proving that hrefs resolve
        // against the package folder in both layouts.
        for (const char* folder : {"OEBPS", ""}) {
            SCOPED_TRACE(std::to_string(c.freeChapters) + " in '" + folder + "'");
            std::filesystem::remove_all(dir_.path());
            std::filesystem::create_directories(dir_.path());
            MakeBook(folder);
            std::string error;
            ASSERT_EQ(ProtectBook(rootfile_, dir_.path(), kKey, kIv, c.freeChapters, "u1_ID", &error), 0) << error;

            // The whole rights.xml is compared as text, so its declaration, indentation and line
            // breaks are part of the format.
            std::string expected = "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<rights>\n    <files>\n";
            // Every listed page gets a file entry in spine order with the same content id, free
            // pages included with ciphertext="0".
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
            // The image page is neither listed nor changed.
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
        {false, 0, 6},
        {false, 1, 5},
        {false, 6, 0},
        {false, 7, 0},
        // The cover and contents pages are no chapters, and the contents page stays free.
        {true, 0, 4},
        {true, 1, 3},
        {true, 2, 2},
        {true, 3, 1},
        {true, 4, 0},
        {true, 6, 0},
        {true, 7, 0},
        {true, -3, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.guide ? "guide, " : "no guide, ") + std::to_string(c.freeChapters) + " free");
        std::filesystem::remove_all(dir_.path());
        std::filesystem::create_directories(dir_.path());
        MakeBook("OEBPS");
        // Without the guide no page is a cover or contents page, so all six count as chapters; the
        // erase runs from "<guide>" through the 8 characters of "</guide>".
        if (!c.guide) {
            std::string opf = ReadFile(dir_.path() / rootfile_);
            auto start = opf.find("<guide>");
            opf.erase(start, opf.find("</guide>") + 8 - start);
            WriteFile(dir_.path() / rootfile_, opf);
        }
        // A snapshot of every file's bytes lets the test prove that counting writes nothing.
        std::map<std::string, std::string> before;
        for (const auto& e : std::filesystem::recursive_directory_iterator(dir_.path()))
            if (e.is_regular_file()) before[e.path().string()] = ReadFile(e.path());

        EXPECT_EQ(CountChaptersToEncrypt(rootfile_, dir_.path(), c.freeChapters), c.count);
        for (const auto& [path, bytes] : before) EXPECT_EQ(ReadFile(path), bytes) << path;
        EXPECT_FALSE(std::filesystem::exists(dir_.path() / "META-INF"));

        // Protecting the same book afterwards must encrypt as many chapters as were counted,
        // tallied from the ciphertext="1" entries.
        ASSERT_EQ(ProtectBook(rootfile_, dir_.path(), kKey, kIv, c.freeChapters, "u1_ID"), 0);
        std::string rights = ReadFile(dir_.path() / "META-INF" / "rights.xml");
        int encrypted = 0;
        for (auto at = rights.find("ciphertext=\"1\""); at != std::string::npos;
             at = rights.find("ciphertext=\"1\"", at + 1))
            ++encrypted;
        EXPECT_EQ(encrypted, c.count);
    }
    // A package that does not exist and a rootfile path leaving the book folder both give -1
    // rather than a count.
    EXPECT_EQ(CountChaptersToEncrypt("OEBPS/missing.opf", dir_.path(), 0), -1);
    EXPECT_EQ(CountChaptersToEncrypt("../outside.opf", dir_.path(), 0), -1);
}

TEST_F(ProtectBookTest, FailuresWriteNoRightsFileAndSayWhy) {
    struct Case {
        const char* what;
        void (*damage)(ProtectBookTest&);
        const char* reasonPart;
    };
    // A missing chapter's error names its path, while a missing or malformed package gives an
    // error mentioning "package"; c4 is one of the encrypted chapters when no chapters are free.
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

// Each href leaves the book, by parent segments with either slash or by an absolute path;
// ProtectBook must fail, write no rights file and leave the file outside as it was.
TEST(ProtectBook, HrefLeavingTheBookIsRefusedAndTheFileOutsideIsUntouched) {
    TempDir outer;
    auto book = outer / "book";
    WriteFile(outer / "victim.xhtml", "keep me");
    for (std::string href : {"../../victim.xhtml", "..\\..\\victim.xhtml", "/etc/hostname"}) {
        SCOPED_TRACE(href);
        WriteFile(
            book / "OEBPS" / "content.opf",
            "<package><manifest><item id=\"a\" href=\"" + href +
                "\" media-type=\"application/xhtml+xml\"/></manifest><spine><itemref idref=\"a\"/></spine></package>");
        std::string error;
        EXPECT_EQ(ProtectBook("OEBPS/content.opf", book, kKey, kIv, 0, "id", &error), -1);
        EXPECT_EQ(ReadFile(outer / "victim.xhtml"), "keep me");
        EXPECT_FALSE(std::filesystem::exists(book / "META-INF" / "rights.xml"));
    }
}

// An existing rights.xml is replaced, and &, < and > are escaped both in the contentId attribute
// and in the file path text.
TEST(WriteRightsFile, ReplacesAnEarlierFileAndEscapesTexts) {
    TempDir dir;
    WriteFile(dir / "META-INF" / "rights.xml", "old");
    ASSERT_EQ(WriteRightsFile(dir.path(), {{"a&b.xhtml", true}}, "u<1>_X"), 0);
    EXPECT_EQ(ReadFile(dir / "META-INF" / "rights.xml"),
              "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<rights>\n    <files>\n"
              "        <file contentId=\"u&lt;1&gt;_X\" ciphertext=\"1\">a&amp;b.xhtml</file>\n"
              "    </files>\n</rights>\n");
}

namespace {

// Plaintext of any length without holding it: differs from its neighbours at every position
// and does not repeat with the block or piece size.
std::uint8_t PatternByte(std::uint64_t i) { return static_cast<std::uint8_t>(i * 131 + (i / 251) * 7 + 3); }

// Materializes PatternByte for the first n offsets.
std::string PatternOf(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(PatternByte(i));
    return s;
}

// The reference ciphertext for the stream tests; whole-buffer encryption has already been checked
// against OpenSSL above.
std::string WholeBufferCipher(const std::string& plain) {
    std::string cipher(PaddedLength(plain.size()), '\0');
    std::size_t length = 0;
    EXPECT_EQ(EncryptBuffer(kKey, kIv, U8(plain), plain.size(), reinterpret_cast<std::uint8_t*>(cipher.data()), length),
              0);
    return cipher;
}

// Sorted names of a folder's entries, used to show that no temporary or partial file is left next
// to the chapter.
std::vector<std::string> FilesIn(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

// Streaming must give the very bytes the whole-buffer encryption gives, wherever the reads
// end: on block boundaries, inside blocks, and around the size of a piece.
TEST(EncryptStream, EqualsWholeBufferEncryptionAcrossBlockAndPieceBoundaries) {
    const std::size_t K = kCipherChunkBytes;
    // Sizes sit around one block and around one and two pieces, so the last piece may be full,
    // short or partly filled by a block fragment.
    const std::size_t sizes[] = {0,      1,     15, 16,    17,     31,     32,     K - 17, K - 16,
                                 K - 15, K - 1, K,  K + 1, K + 15, K + 16, K + 17, 2 * K,  2 * K + 33};
    struct Slicing {
        const char* what;
        std::size_t most;  // bytes a read gives at most
    };
    // Reads of seven bytes leave a partial block behind almost every time; on the small sizes
    // that is enough, the large ones are read in odd slices and whole pieces.
    const Slicing slicings[] = {{"whole pieces", K}, {"odd slices", 4099}, {"seven bytes", 7}};
    TempDir dir;
    for (std::size_t n : sizes) {
        const std::string plain = PatternOf(n);
        const std::string expected = WholeBufferCipher(plain);
        for (const auto& slicing : slicings) {
            if (slicing.most < 16 && n > 64 * 1024) continue;
            SCOPED_TRACE(std::to_string(n) + " bytes, " + slicing.what);
            std::size_t given = 0;
            std::string cipher;
            // Each read gives the least of the buffer's capacity, the slicing's limit and what is
            // left; once everything is given it returns 0, which EncryptStream must take as the
            // end of input.
            ReadSome read = [&](std::uint8_t* buffer, std::size_t capacity) -> long long {
                std::size_t take = std::min({capacity, slicing.most, n - given});
                std::copy(plain.begin() + static_cast<std::ptrdiff_t>(given),
                          plain.begin() + static_cast<std::ptrdiff_t>(given + take), buffer);
                given += take;
                return static_cast<long long>(take);
            };
            WriteAll write = [&](const std::uint8_t* bytes, std::size_t count) {
                cipher.append(reinterpret_cast<const char*>(bytes), count);
                return true;
            };
            ASSERT_EQ(EncryptStream(kKey, kIv, read, write), 0);
            // Compared as a boolean so that a mismatch does not print megabytes of ciphertext.
            EXPECT_TRUE(cipher == expected) << "streamed ciphertext differs";
        }
        // The file form is the IV and the same ciphertext.
        auto file = dir / "chapter.xhtml";
        WriteFile(file, plain);
        ASSERT_EQ(EncryptFileInPlace(kIv, file, kKey), 0);
        EXPECT_TRUE(ReadFile(file) == std::string(kIv.begin(), kIv.end()) + expected) << n << " bytes in a file";
        // The in-place file form must leave only the chapter file behind, with nothing written
        // beside it kept.
        EXPECT_EQ(FilesIn(dir.path()), std::vector<std::string>{"chapter.xhtml"}) << "no partial file stays";
    }
}

// The design that keeps memory bounded: reads never ask for more than one piece, and all of
// it is encrypted and handed on before the next read, so less than a block is ever held
// back. 200 MB pass through, generated, and decrypt to what went in.
TEST(EncryptStream, HoldsLessThanABlockBetweenReadsWhateverTheLength) {
    const std::uint64_t total = 200ull << 20;
    // The plaintext repeats with a period that is neither a block nor a piece multiple.
    const std::string period = PatternOf(65537);
    // Maps an absolute plaintext offset to its place in the repeating period.
    auto at = [&](std::uint64_t offset) { return static_cast<std::size_t>(offset % period.size()); };
    std::uint64_t given = 0, written = 0, checked = 0;
    std::uint64_t largestLag = 0, largestRead = 0, largestWrite = 0, mismatches = 0;
    // An OpenSSL decryption runs inside the write callback, so the 200 MiB are checked as they
    // pass and never held whole.
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    ASSERT_EQ(EVP_DecryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, kKey.data(), kIv.data()), 1);
    std::vector<unsigned char> plain(kCipherChunkBytes + 64);
    // Compares decrypted bytes with the period from the running offset, splitting a run where the
    // period wraps; mismatches counts differing runs, not bytes.
    auto check = [&](const unsigned char* bytes, std::size_t n) {
        for (std::size_t done = 0; done < n;) {
            std::size_t run = std::min(n - done, period.size() - at(checked));
            mismatches += std::memcmp(bytes + done, period.data() + at(checked), run) != 0;
            done += run;
            checked += run;
        }
    };
    ReadSome read = [&](std::uint8_t* buffer, std::size_t capacity) -> long long {
        largestRead = std::max<std::uint64_t>(largestRead, capacity);
        // The lag is plaintext given minus ciphertext written at the moment of a new read, that
        // is, input the stream has taken but not yet handed on.
        largestLag = std::max(largestLag, given - written);
        std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(capacity, total - given));
        for (std::size_t done = 0; done < take;) {
            std::size_t run = std::min(take - done, period.size() - at(given));
            std::memcpy(buffer + done, period.data() + at(given), run);
            done += run;
            given += run;
        }
        return static_cast<long long>(take);
    };
    WriteAll write = [&](const std::uint8_t* bytes, std::size_t n) {
        largestWrite = std::max<std::uint64_t>(largestWrite, n);
        written += n;
        // The buffer grows to hold n plus one block, the room OpenSSL may need to output during a
        // decrypt update.
        if (plain.size() < n + 16) plain.resize(n + 16);
        int out = 0;
        // An OpenSSL failure is returned as a failed write, which must make EncryptStream fail.
        if (EVP_DecryptUpdate(ctx, plain.data(), &out, bytes, static_cast<int>(n)) != 1) return false;
        check(plain.data(), static_cast<std::size_t>(out));
        return true;
    };
    ASSERT_EQ(EncryptStream(kKey, kIv, read, write), 0);
    int last = 0;
    // The final step checks the padding and releases the last plaintext block held back by
    // OpenSSL.
    EXPECT_EQ(EVP_DecryptFinal_ex(ctx, plain.data(), &last), 1) << "padding";
    EVP_CIPHER_CTX_free(ctx);
    check(plain.data(), static_cast<std::size_t>(last));

    EXPECT_EQ(given, total);
    // Since 200 MiB is a whole number of blocks, the padded length is the total plus one full
    // 16-byte padding block.
    EXPECT_EQ(written, PaddedLength(total));
    EXPECT_EQ(checked, total);
    EXPECT_EQ(mismatches, 0u);
    EXPECT_LE(largestRead, kCipherChunkBytes);
    // A write may carry up to a piece plus a block, for example bytes held back from the last read
    // together with the padding block.
    EXPECT_LE(largestWrite, kCipherChunkBytes + 16);
    EXPECT_LT(largestLag, 16u) << "bytes read but not yet handed on when the next read came";
}

TEST(EncryptStream, ReadWriteFailuresAndStopsEndItWithMinusOne) {
    struct Case {
        const char* what;
        int failingRead;   // 1-based read call that fails, 0 for none
        int failingWrite;  // 1-based write call that fails
        int stopAt;        // 1-based stop question that says stop
    };
    const Case cases[] = {
        {"first read fails", 1, 0, 0},     {"third read fails", 3, 0, 0},
        {"first write fails", 0, 1, 0},    {"the padding block cannot be written", 0, 4, 0},
        {"stop before anything", 0, 0, 1}, {"stop between pieces", 0, 0, 3},
    };
    // With 3 pieces plus 5 bytes, writes 1 to 3 carry the full pieces and write 4 carries the tail
    // with its padding, so failing write 4 is the padding case.
    const std::size_t n = 3 * kCipherChunkBytes + 5;  // three full pieces, then the padding block
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        int reads = 0, writes = 0, questions = 0;
        std::size_t given = 0;
        ReadSome read = [&](std::uint8_t* buffer, std::size_t capacity) -> long long {
            // A read result of -1 signals a read error.
            if (++reads == c.failingRead) return -1;
            std::size_t take = std::min(capacity, n - given);
            std::fill(buffer, buffer + take, std::uint8_t{'x'});
            given += take;
            return static_cast<long long>(take);
        };
        WriteAll write = [&](const std::uint8_t*, std::size_t) { return ++writes != c.failingWrite; };
        // The stop check answers yes only on the chosen call, so stopping at 3 happens after
        // pieces have been processed.
        StopCheck stop = [&] { return ++questions == c.stopAt; };
        EXPECT_EQ(EncryptStream(kKey, kIv, read, write, stop), -1);
    }
}

// However EncryptFileInPlace is stopped, the original plaintext must survive and no partial output
// file may remain beside it.
TEST(EncryptFileInPlace, StopLeavesTheFileAsItWasAndNoPartialFile) {
    StopRequestGuard guard;
    const std::string plain = PatternOf(3 * kCipherChunkBytes + 5);
    struct Case {
        const char* what;
        bool programStop;  // the stop request of the program rather than the caller's check
        int stopAt;
    };
    const Case cases[] = {{"caller's check, before the first piece", false, 1},
                          {"caller's check, inside the file", false, 3},
                          {"program stop request", true, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        auto file = dir / "chapter.xhtml";
        WriteFile(file, plain);
        int questions = 0;
        StopCheck stop = [&] { return ++questions == c.stopAt; };
        // With stopAt 0 the caller's check never says stop, so the -1 proves the program-wide stop
        // request is consulted on its own.
        if (c.programStop) RequestStop();
        EXPECT_EQ(EncryptFileInPlace(kIv, file, kKey, stop), -1);
        // Cleared straight away so the request does not carry into the next case.
        ClearStopRequest();
        EXPECT_TRUE(ReadFile(file) == plain);
        EXPECT_EQ(FilesIn(dir.path()), std::vector<std::string>{"chapter.xhtml"});
    }
}

TEST_F(ProtectBookTest, StopBetweenOrInsideChaptersWritesNoRightsFile) {
    StopRequestGuard guard;
    for (int stopAt : {1, 2, 3}) {
        SCOPED_TRACE(stopAt);
        std::filesystem::remove_all(dir_.path());
        std::filesystem::create_directories(dir_.path());
        MakeBook("OEBPS");
        int questions = 0;
        std::string error;
        // A stop, once asked for, stays asked for.
        EXPECT_EQ(
            ProtectBook(rootfile_, dir_.path(), kKey, kIv, 0, "u1_ID", &error, [&] { return ++questions >= stopAt; }),
            -1);
        EXPECT_NE(error.find("stopped"), std::string::npos) << error;
        EXPECT_FALSE(std::filesystem::exists(dir_.path() / "META-INF" / "rights.xml"));
    }
    // A program-wide stop with no check passed must also end ProtectBook; MakeBook first rewrites
    // the chapters that earlier cases may have encrypted.
    RequestStop();
    MakeBook("OEBPS");
    std::string error;
    EXPECT_EQ(ProtectBook(rootfile_, dir_.path(), kKey, kIv, 0, "u1_ID", &error), -1);
    EXPECT_NE(error.find("stopped"), std::string::npos) << error;
}

// Standard output belongs to the command line's results (its --json document); warnings go
// to standard error.
TEST(ContentProtection, WarningsGoToStandardError) {
    TempDir dir;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // A missing file produces only a warning on standard error and nothing on standard output; the
    // warning begins with "Warning: Load file [".
    EXPECT_EQ(EncryptFileInPlace(kIv, dir / "missing.xhtml", kKey), -1);
    std::string err = testing::internal::GetCapturedStderr();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "");
    EXPECT_NE(err.find("Warning: Load file ["), std::string::npos) << err;
}
