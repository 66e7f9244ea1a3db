/*
 * Checks conversion between UTF-8 and the CP936 code page: byte lengths, round trips, refusal of
 * text with no CP936 form, and UTF-8 validity and truncation by bytes.
 */
#include "platform/TextEncoding.h"

#include <gtest/gtest.h>

using namespace vell;

TEST(TextEncoding, Cp936ByteLengths) {
    struct Case { std::string text; std::size_t bytes; };
    // Each Chinese character takes two bytes and each ASCII character one, so 12 characters give
    // 24 and 书a gives 3.
    const Case cases[] = {
        {std::string(25, 'a'), 25},
        {"中文书名中文书名中文书名", 24},          // 12 Chinese characters
        {"中文书名中文书名中文书名字", 26},        // 13 Chinese characters
        {"书a", 3},
        {"", 0},
    };
    for (const auto& c : cases) {
        auto n = Cp936ByteLength(c.text);
        ASSERT_TRUE(n.has_value()) << c.text;
        EXPECT_EQ(*n, c.bytes) << c.text;
    }
}

TEST(TextEncoding, RoundTripThroughCp936) {
    std::string text = "电子书文件可能损坏！ abc";
    auto gbk = Utf8ToCp936(text);
    ASSERT_TRUE(gbk);
    // Nine characters plus the full-width exclamation mark take two bytes each; the space and abc
    // take one each, giving 24.
    EXPECT_EQ(gbk->size(), 2u * 10 + 4);
    EXPECT_EQ(static_cast<unsigned char>((*gbk)[0]), 0xB5);  // 电 is B5E7 in GBK
    EXPECT_EQ(static_cast<unsigned char>((*gbk)[1]), 0xE7);
    EXPECT_EQ(Cp936ToUtf8(*gbk), text);
}

TEST(TextEncoding, RefusesInsteadOfSubstituting) {
    // Unconvertible or broken input gives an empty result instead of a substitute character, so
    // callers must handle the empty optional.
    EXPECT_FALSE(Utf8ToCp936("emoji \xF0\x9F\x98\x80"));   // no CP936 form
    EXPECT_FALSE(Utf8ToCp936("bad \xC3"));                 // broken UTF-8
    EXPECT_FALSE(Cp936ByteLength("\xF0\x9F\x98\x80"));
    EXPECT_FALSE(ConvertEncoding("x", "NO-SUCH-ENCODING", "UTF-8"));
    EXPECT_FALSE(IsEncodingKnown("NO-SUCH-ENCODING"));
    EXPECT_TRUE(IsEncodingKnown("GB2312"));
}

TEST(TextEncoding, LargeTextsConvert) {
    std::string big;
    for (int i = 0; i < 20000; ++i) big += "书";
    auto gbk = Utf8ToCp936(big);
    ASSERT_TRUE(gbk);
    EXPECT_EQ(gbk->size(), 40000u);
    EXPECT_EQ(Cp936ToUtf8(*gbk), big);
}

TEST(TextEncoding, Utf8ValidityAndTruncation) {
    EXPECT_TRUE(IsValidUtf8("中文 text"));
    EXPECT_FALSE(IsValidUtf8("\xC0\x80"));        // overlong
    EXPECT_FALSE(IsValidUtf8("\xED\xA0\x80"));    // surrogate
    EXPECT_FALSE(IsValidUtf8("\xE4\xB8"));        // cut short
    // TruncateUtf8 keeps at most the given number of bytes and never cuts inside a character:
    // limits 7 and 5 both keep ab中, five bytes, while 4 keeps ab.
    std::string s = "ab中文";                       // 2 + 3 + 3 bytes
    EXPECT_EQ(TruncateUtf8(s, 8), s);
    EXPECT_EQ(TruncateUtf8(s, 7), "ab中");
    EXPECT_EQ(TruncateUtf8(s, 5), "ab中");
    EXPECT_EQ(TruncateUtf8(s, 4), "ab");
    EXPECT_EQ(TruncateUtf8(s, 0), "");
}
