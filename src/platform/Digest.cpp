/*
 * Computes MD5, SHA-1 and SHA-256 digests through OpenSSL's one-shot EVP_Digest and turns them
 * into hexadecimal text.
 */
#include "Digest.h"

#include <openssl/evp.h>

namespace vell {

namespace {
unsigned Digest(const EVP_MD* md, std::string_view bytes, unsigned char* out) {
    unsigned len = 0;
    // The length written to len is ignored by every caller here; each relies on a buffer sized for
    // its algorithm: 16, 20 or 32 bytes.
    EVP_Digest(bytes.data(), bytes.size(), out, &len, md, nullptr);
    return len;
}
}  // namespace

std::array<std::uint8_t, 16> Md5(std::string_view bytes) {
    std::array<std::uint8_t, 16> out{};
    Digest(EVP_md5(), bytes, out.data());
    return out;
}

std::array<std::uint8_t, 20> Sha1(std::string_view bytes) {
    std::array<std::uint8_t, 20> out{};
    Digest(EVP_sha1(), bytes, out.data());
    return out;
}

std::string ToHex(const std::uint8_t* bytes, std::size_t count, bool upper) {
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string out;
    out.reserve(count * 2);
    for (std::size_t i = 0; i < count; ++i) {
        // The high nibble comes first, so the byte 0x3a becomes "3a".
        out.push_back(digits[bytes[i] >> 4]);
        out.push_back(digits[bytes[i] & 15]);
    }
    return out;
}

std::string Md5Hex(std::string_view bytes) {
    auto d = Md5(bytes);
    return ToHex(d.data(), d.size());
}

std::string Sha1Hex(std::string_view bytes) {
    auto d = Sha1(bytes);
    return ToHex(d.data(), d.size());
}

std::string Sha256Hex(std::string_view bytes) {
    unsigned char out[32];
    Digest(EVP_sha256(), bytes, out);
    return ToHex(out, sizeof out);
}

}  // namespace vell
