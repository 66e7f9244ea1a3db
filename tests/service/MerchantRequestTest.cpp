/*
 * Round-trips reply documents through MerchantRequest::Encrypt under a fixed key and checks what
 * MerchantRequest::ReadReply returns. It gets back the text of each child of a Response root, in
 * order and exactly as written. It gets an empty list for a missing status, another root, nesting
 * too deep, a wrong key or a reply cut short.
 */
#include "service/MerchantRequest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace vell;

namespace {

// A fixed key whose bytes follow i*7+1, so key[0] is 1, key[1] is 8 and key[2] is 15, and every
// call gives the same key.
MerchantRequest::Bytes16 Key() {
    MerchantRequest::Bytes16 key{};
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i * 7 + 1);
    return key;
}

// Builds `depth` open tags followed by as many closing ones; Nested(2) gives <a><a></a></a>, and
// the case that expects nothing uses 300 levels.
std::string Nested(int depth) {
    std::string s;
    for (int i = 0; i < depth; ++i) s += "<a>";
    for (int i = 0; i < depth; ++i) s += "</a>";
    return s;
}

}  // namespace

// The reply is read back exactly as the service wrote it: blanks inside values matter for keys.
TEST(MerchantReply, ValuesKeepTheirBlanksAndOrder) {
    struct Case {
        const char* name;
        std::string document;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"plain", "<Response><status>1</status><partner>p</partner><seller>s</seller></Response>", {"1", "p", "s"}},
        {"blanks kept", "<Response><status> 1</status><key>a  b\nc </key></Response>", {" 1", "a  b\nc "}},
        {"empty element", "<Response><status>0</status><partner/></Response>", {"0", ""}},
        {"no status", "<Response><partner>p</partner></Response>", {}},
        {"other root", "<Reply><status>1</status></Reply>", {}},
        {"nested too deep", "<Response><status>1</status>" + Nested(300) + "</Response>", {}},
    };
    for (const auto& c : cases) {
        MerchantRequest::Bytes16 iv{};
        iv[3] = 9;
        std::string reply = MerchantRequest::Encrypt(c.document, Key(), iv);
        ASSERT_FALSE(reply.empty()) << c.name;
        EXPECT_EQ(MerchantRequest::ReadReply(reply, Key()), c.expected) << c.name;
    }
    // A reply under another key or cut short reads as nothing.
    MerchantRequest::Bytes16 iv{};
    std::string reply = MerchantRequest::Encrypt("<Response><status>1</status></Response>", Key(), iv);
    MerchantRequest::Bytes16 other = Key();
    // Flipping the lowest bit of a single key byte is enough for the reply to read as nothing.
    other[0] ^= 1;
    EXPECT_TRUE(MerchantRequest::ReadReply(reply, other).empty());
    EXPECT_TRUE(MerchantRequest::ReadReply(reply.substr(0, 10), Key()).empty());
}
