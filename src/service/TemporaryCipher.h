#pragma once
// TEMPORARY: the text key and AES-128-CBC helpers the merchant request needs, until the book
// layer's content protection helpers are available here; then this file goes.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vell {

class TemporaryCipher {
public:
    using Key = std::array<std::uint8_t, 16>;
    // MD5 of the SHA-1 digest of the text's bytes.
    static Key DeriveKeyFromText(std::string_view text);
    // CBC ciphertext with PKCS#7 padding of 1 to 16 bytes.
    static std::optional<std::string> EncryptBuffer(const Key& key, const Key& iv, std::string_view plain);
    // Fails on a length that is not a multiple of 16 or a padding count above 16.
    static std::optional<std::string> DecryptBuffer(const Key& key, const Key& iv, std::string_view cipher);
};

}  // namespace vell
