#pragma once
// The merchant settings exchange with the service: an XML request encrypted with AES-128-CBC
// under a key derived from the shared pass phrase, the 16-byte vector in front; the reply has
// the same layout.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace vell {

struct MerchantValues {
    std::string partner;
    std::string seller;
    std::string privateKey;
    std::string publicKey;
};

class MerchantRequest {
public:
    using Bytes16 = std::array<std::uint8_t, 16>;

    // The request document: method, resultType, uid, isActing, and for "update" the four
    // merchant values after them.
    static std::string BuildDocument(const std::string& method, const std::string& userId, int agentFlag,
                                     const MerchantValues& values);
    // Vector + ciphertext; empty when encryption failed.
    static std::string Encrypt(const std::string& document, const Bytes16& key, const Bytes16& iv);
    // The texts of Response/status and of each element after it, in order; empty or short
    // for a reply that does not decrypt or parse.
    static std::vector<std::string> ReadReply(const std::string& reply, const Bytes16& key);
    // The key from the shared pass phrase in the settings.
    static Bytes16 KeyFromSettings();
    // A fresh request vector.
    static Bytes16 NewIv();
};

}  // namespace vell
