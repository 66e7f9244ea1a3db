/*
 * Tests the low-level UTF-8 helpers: decoding one sequence at a position in strict or lenient
 * mode, walking a text with DecodeNext, encoding code points, and checking, cutting and
 * classifying bytes. Strict mode rejects a bad sequence with length zero. Lenient mode still
 * consumes bytes and returns the bits it gathered, and DecodeNext reads the same way, so a walk
 * always moves forward.
 */
#include "platform/Utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vell {
namespace {

using utf8::Mode;

// How one sequence at the start of a text reads in each mode.
TEST(Utf8, DecodingReadsGoodSequencesAlikeAndBadOnesByItsMode) {
    struct Case {
        const char* what;
        std::string text;
        char32_t strictCp;
        std::size_t strictLength;  // 0: invalid
        char32_t lenientCp;
        std::size_t lenientLength;
    };
    // In lenient mode a surrogate or 0x110000 comes back as decoded, and a missing or bad
    // continuation ends the sequence with the bits gathered so far, as the expressions for the
    // last cases show.
    const Case cases[] = {
        {"ASCII", "a", U'a', 1, U'a', 1},
        {"two bytes", "\xC3\xA9", U'é', 2, U'é', 2},
        {"three bytes", "中", U'中', 3, U'中', 3},
        {"four bytes", "\xF0\x9F\x93\x96", 0x1F4D6, 4, 0x1F4D6, 4},
        {"overlong", "\xC0\x80", 0, 0, 0, 2},
        {"surrogate", "\xED\xA0\x80", 0, 0, 0xD800, 3},
        {"past U+10FFFF", "\xF4\x90\x80\x80", 0, 0, 0x110000, 4},
        {"cut short", "\xE4\xB8", 0, 0, 0x4E00 >> 6, 2},
        {"stray continuation byte",
         "\x80"
         "a",
         0, 0, ((0x80 & 0x1F) << 6) | ('a' & 0x3F), 2},
        {"bad continuation",
         "\xE4"
         "ab",
         0, 0, ((0x04 << 6 | ('a' & 0x3F)) << 6) | ('b' & 0x3F), 3},
        {"lead byte F8", "\xF8\x80\x80\x80", 0, 0, 0, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        utf8::Decoded strict = utf8::DecodeAt(c.text, 0, Mode::Strict);
        EXPECT_EQ(strict.length, c.strictLength);
        // For an invalid sequence only the zero length is promised, so the strict code point is
        // compared just when the sequence is valid.
        if (c.strictLength) {
            EXPECT_EQ(strict.codePoint, c.strictCp);
        }
        utf8::Decoded lenient = utf8::DecodeAt(c.text, 0, Mode::Lenient);
        EXPECT_EQ(lenient.length, c.lenientLength);
        EXPECT_EQ(lenient.codePoint, c.lenientCp);
    }
}

TEST(Utf8, DecodeNextWalksATextCharacterByCharacter) {
    const std::string text =
        "a中\xF0\x9F\x93\x96"
        "\xE4\xB8";
    std::vector<char32_t> read;
    // The index advances by the length DecodeNext reads, so the final cut-short pair becomes one
    // partial character instead of stalling the loop.
    for (std::size_t i = 0; i < text.size();) read.push_back(utf8::DecodeNext(text, i));
    EXPECT_EQ(read, (std::vector<char32_t>{U'a', U'中', 0x1F4D6, 0x4E00 >> 6}));
}

TEST(Utf8, EncodingRoundTripsAndDropsWhatIsNoCharacter) {
    // The first and last code point of each encoded length, one byte to four, must encode and
    // decode back to themselves using the whole text.
    for (char32_t cp : {char32_t{0}, char32_t{0x7F}, char32_t{0x80}, char32_t{0x7FF}, char32_t{0x800}, char32_t{0xFFFF},
                        char32_t{0x10000}, char32_t{0x10FFFF}}) {
        std::string text = utf8::Encode(cp);
        utf8::Decoded d = utf8::DecodeAt(text, 0, Mode::Strict);
        EXPECT_EQ(d.codePoint, cp);
        EXPECT_EQ(d.length, text.size());
    }
    // A value above U+10FFFF encodes to nothing.
    EXPECT_EQ(utf8::Encode(0x110000), "");
    std::string out = "x";
    utf8::Append(out, U'书');
    EXPECT_EQ(out, "x书");
}

TEST(Utf8, ValidityAndCutting) {
    EXPECT_TRUE(utf8::IsValid(""));
    EXPECT_TRUE(utf8::IsValid("中文 text"));
    EXPECT_FALSE(utf8::IsValid("ok\xC0\x80"));
    EXPECT_FALSE(utf8::IsValid("\xE4\xB8"));
    EXPECT_FALSE(utf8::IsValid("\x80"));

    const std::string s = "ab中";  // 5 bytes
    EXPECT_EQ(utf8::Truncate(s, 9), s);
    EXPECT_EQ(utf8::Truncate(s, 5), s);
    // A limit of 4 falls inside 中, bytes 2 to 4, so only ab is kept.
    EXPECT_EQ(utf8::Truncate(s, 4), "ab");
    EXPECT_EQ(utf8::Truncate(s, 2), "ab");
    EXPECT_EQ(utf8::Truncate(s, 0), "");

    // Continuation bytes run from 0x80 to 0xBF; ASCII and lead bytes are not continuations.
    EXPECT_TRUE(utf8::IsContinuation(0x80));
    EXPECT_TRUE(utf8::IsContinuation(0xBF));
    EXPECT_FALSE(utf8::IsContinuation('a'));
    EXPECT_FALSE(utf8::IsContinuation(0xE4));
}

TEST(Utf8, LeadLengthCountsAStrayByteAsOne) {
    struct Case {
        unsigned char lead;
        std::size_t length;
    };
    // A stray continuation byte counts as one so a scan can step past it, and 0xFF is given length
    // four.
    const Case cases[] = {{'a', 1}, {0x80, 1}, {0xBF, 1}, {0xC3, 2}, {0xE4, 3}, {0xF0, 4}, {0xFF, 4}};
    for (const Case& c : cases) EXPECT_EQ(utf8::LeadLength(c.lead), c.length) << int(c.lead);
}

}  // namespace
}  // namespace vell
