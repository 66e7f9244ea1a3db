#pragma once
// The fixture of the service task tests: settings pointing at a scripted loopback peer, a data
// root of its own, a window handle that keeps the tasks' messages; and the merchant exchange's
// encryption done with OpenSSL's own padding, to check the client's against.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <tinyxml.h>

#include <memory>
#include <string>
#include <vector>

#include "app/Settings.h"
#include "support/platform/MessageSink.h"
#include "support/platform/TempDir.h"
#include "support/platform/TestPeer.h"

namespace vell::test {

class ServiceTasksTest : public ::testing::Test {
protected:
    void SetUp() override {
        Settings s;
        s.serviceBaseUrl = peer.Base();
        s.httpTimeoutSeconds = 5;
        s.merchantPassphrase = "AbCd1234EfGh5678";
        SetCurrentSettings(s);
    }
    void TearDown() override { SetCurrentSettings(Settings{}); }

    // Starts the task and waits for its completion message.
    template <typename Task>
    MSG RunTask(Task& task, UINT done) {
        EXPECT_EQ(task.Start(), 0);
        EXPECT_TRUE(sink.WaitFor(done));
        auto msgs = sink.Of(done);
        return msgs.empty() ? MSG{} : msgs.back();
    }

    TempDir dir;
    ScopedEnv dataHome{"XDG_DATA_HOME", dir.path().string()};
    TestPeer peer;
    MessageSink sink;
};

// The merchant exchange, checked with OpenSSL's own padding rather than the client's code.
inline std::string KeyFor(const std::string& passphrase) {
    unsigned char sha[20], md5[16];
    EVP_Digest(passphrase.data(), passphrase.size(), sha, nullptr, EVP_sha1(), nullptr);
    EVP_Digest(sha, 20, md5, nullptr, EVP_md5(), nullptr);
    return std::string(reinterpret_cast<char*>(md5), 16);
}

inline std::string Aes(bool encrypt, const std::string& key, const std::string& iv, const std::string& in) {
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    EVP_CipherInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                      reinterpret_cast<const unsigned char*>(iv.data()), encrypt);
    std::string out(in.size() + 32, '\0');
    int n = 0, m = 0;
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    if (!EVP_CipherUpdate(ctx.get(), o, &n, reinterpret_cast<const unsigned char*>(in.data()),
                          static_cast<int>(in.size())) ||
        !EVP_CipherFinal_ex(ctx.get(), o + n, &m))
        return "<failed>";
    out.resize(static_cast<std::size_t>(n + m));
    return out;
}

inline std::vector<std::string> ChildNames(const std::string& xml) {
    TiXmlDocument doc;
    doc.Parse(xml.c_str());
    std::vector<std::string> names;
    if (!doc.RootElement()) return names;
    for (auto* e = doc.RootElement()->FirstChildElement(); e; e = e->NextSiblingElement()) names.push_back(e->Value());
    return names;
}
// A published list of two apps, the second with an id padded by a blank and no picture address.
inline const char* kList =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Response><AppList>"
    "<appInfo id=\"3\"><n>老书</n><p>3.png</p><u>http://s/3.png</u><d>http://s/3.apk</d><x>http://s/del?3</x></appInfo>"
    "<appInfo id=\" 12\"><n>New &amp; bold</n><p>12.png</p><u></u><d>http://s/12.apk</d></appInfo>"
    "</AppList></Response>";

}  // namespace vell::test
