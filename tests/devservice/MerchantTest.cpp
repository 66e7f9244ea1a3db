/*
 * Tests the development service's encrypted merchant exchange on /apc.do. RequestDocument writes
 * the XML request. Exchange seals that request with a pass phrase, posts it and opens the reply.
 * It returns the reply's elements from status onward, or nothing when the post fails or the reply
 * does not open. The tests read and write merchant values, check that the private key is not
 * stored in the clear and that it survives a restart. They also check the refusals for a wrong
 * pass phrase, an unknown user or method, and an update without a mode.
 */
#include <gtest/gtest.h>
#include <tinyxml.h>

#include "support/devservice/ServiceClient.h"
#include "support/platform/TempDir.h"

namespace vell::test {
namespace {

// The pass phrase that the service accepts when started without --merchant-passphrase, as the
// tests that rely on it show.
const std::string kPassphrase = "vell2013merchant";

// values fill PARTNER, SELLER, RSA_PRIVATE and RSA_ALIPAY_PUBLIC in that order; with fewer values,
// the later elements are left out.
std::string RequestDocument(const std::string& method, const std::string& uid, const std::string& acting,
                            const std::vector<std::string>& values = {}) {
    std::string doc = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<Request version=\"0.1.1\"><method>" + method +
                      "</method><resultType>xml</resultType><uid>" + uid + "</uid><isActing>" + acting + "</isActing>";
    const char* names[] = {"PARTNER", "SELLER", "RSA_PRIVATE", "RSA_ALIPAY_PUBLIC"};
    for (size_t i = 0; i < values.size(); ++i)
        doc += std::string("<") + names[i] + ">" + values[i] + "</" + names[i] + ">";
    return doc + "</Request>\n";
}

// The reply's values by position, as the client reads them; nothing when it does not decrypt.
std::optional<std::vector<std::string>> Exchange(ServiceClient& client, const std::string& document,
                                                 const std::string& passphrase = kPassphrase) {
    std::string body = SealWithText(passphrase, document);
    auto res = client.http().Post("/apc.do", body, "application/x-www-form-urlencoded");
    if (!res || res->status != 200) return std::nullopt;
    // A reply is 16 bytes of vector plus whole 16-byte blocks, for example 16 + 64 = 80 bytes.
    EXPECT_EQ((res->body.size() - 16) % 16, 0u);
    std::string plain;
    if (!OpenWithText(passphrase, res->body, plain)) return std::nullopt;
    TiXmlDocument doc;
    doc.Parse(plain.c_str(), nullptr, TIXML_ENCODING_UTF8);
    std::vector<std::string> values;
    TiXmlElement* root = doc.RootElement();
    // Collection starts at status and takes every later sibling, so index 0 is the status and
    // elements before it are skipped.
    for (TiXmlElement* e = root ? root->FirstChildElement("status") : nullptr; e; e = e->NextSiblingElement())
        values.push_back(e->GetText() ? e->GetText() : "");
    return values;
}

TEST(DevServiceMerchant, GetAndUpdateRoundTripThroughTheEncryptedExchange) {
    DevServiceProcess service;
    ServiceClient client(service);
    std::string uid = client.Register("shop@example.com", "secret99").second;

    auto fresh = Exchange(client, RequestDocument("get", uid, "-1"));
    ASSERT_TRUE(fresh);
    // A get reply has eight values. Index 0 is 1 for success, index 2 is 1 while nothing is
    // stored, index 3 is the agent mode, and indexes 4 to 7 hold the four merchant values.
    ASSERT_EQ(fresh->size(), 8u);
    EXPECT_EQ((*fresh)[0], "1");
    EXPECT_EQ((*fresh)[2], "1") << "nothing stored yet";
    EXPECT_EQ((*fresh)[3], "1") << "agent account by default";

    const std::vector<std::string> values = {"2088000000000001", "seller@example.com", "MIICdgIBADANBgkq-private",
                                             "MIGfMA0GCSqG-public"};
    // An update with isActing 0 stores the four values; the next get reports 0 at indexes 2 and 3
    // and returns the values at indexes 4 to 7.
    auto updated = Exchange(client, RequestDocument("update", uid, "0", values));
    ASSERT_TRUE(updated);
    EXPECT_EQ((*updated)[0], "1");

    auto stored = Exchange(client, RequestDocument("get", uid, "-1"));
    ASSERT_TRUE(stored);
    ASSERT_EQ(stored->size(), 8u);
    EXPECT_EQ((*stored)[2], "0");
    EXPECT_EQ((*stored)[3], "0");
    EXPECT_EQ(std::vector<std::string>(stored->begin() + 4, stored->end()), values);

    // The merchant's keys rest encrypted, and survive a restart.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(service.dataDir())) {
        if (entry.is_regular_file()) {
            EXPECT_EQ(ReadFile(entry.path()).find("MIICdgIBADANBgkq-private"), std::string::npos) << entry.path();
        }
    }
    service.Restart();
    ServiceClient again(service);
    auto kept = Exchange(again, RequestDocument("get", uid, "-1"));
    ASSERT_TRUE(kept);
    // After the restart, the private key at index 6 reads back unchanged.
    EXPECT_EQ((*kept)[6], values[2]);
}

TEST(DevServiceMerchant, RefusedRequests) {
    // This service expects a pass phrase other than kPassphrase, so requests sealed with
    // kPassphrase do not open.
    DevServiceProcess service({"--merchant-passphrase", "Other0123456789x"});
    ServiceClient client(service);
    std::string uid = client.Register("shop@example.com", "secret99").second;

    // Under the wrong pass phrase nothing decrypts: a plain HTTP error.
    auto res = client.http().Post("/apc.do", SealWithText(kPassphrase, RequestDocument("get", uid, "-1")),
                                  "application/x-www-form-urlencoded");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400);

    struct Case {
        const char* what;
        std::string document;
    };
    const Case cases[] = {
        {"unknown user", RequestDocument("get", "99999", "-1")},
        {"unknown method", RequestDocument("drop", uid, "-1")},
        {"update without a mode", RequestDocument("update", uid, "-1", {"a", "b", "c", "d"})},
    };
    for (const auto& c : cases) {
        // Sealed with the service's own pass phrase, these requests do decrypt, and they are
        // refused inside the reply with status -1 rather than by HTTP.
        auto values = Exchange(client, c.document, "Other0123456789x");
        ASSERT_TRUE(values) << c.what;
        ASSERT_FALSE(values->empty()) << c.what;
        EXPECT_EQ((*values)[0], "-1") << c.what;
    }
}

}  // namespace
}  // namespace vell::test
