/*
 * Provides AES-128-CBC over whole 16-byte blocks through OpenSSL's EVP interface, with PKCS#7
 * padding added and removed here instead of by the library, and a key made by hashing text with
 * SHA-1 and then MD5. EncryptBuffer pads and then runs the cipher; DecryptBuffer runs it and then
 * strips the padding.
 */
#include "TemporaryCipher.h"

#include <openssl/evp.h>

#include <memory>

#include "platform/Digest.h"

namespace vell {

namespace {

std::optional<std::string> Run(bool encrypt, const TemporaryCipher::Key& key, const TemporaryCipher::Key& iv,
                               std::string_view input) {
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    if (!ctx || EVP_CipherInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, key.data(), iv.data(), encrypt ? 1 : 0) != 1)
        return std::nullopt;
    // With library padding off, the input must already be a whole number of blocks; anything else
    // makes the final call fail and gives nullopt.
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    // One spare block of room; with padding off, the output is never longer than the input.
    std::string out(input.size() + 16, '\0');
    int n = 0, tail = 0;
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    if (EVP_CipherUpdate(ctx.get(), o, &n, reinterpret_cast<const unsigned char*>(input.data()),
                         static_cast<int>(input.size())) != 1 ||
        EVP_CipherFinal_ex(ctx.get(), o + n, &tail) != 1)
        return std::nullopt;
    out.resize(static_cast<std::size_t>(n + tail));
    return out;
}

}  // namespace

TemporaryCipher::Key TemporaryCipher::DeriveKeyFromText(std::string_view text) {
    auto sha = Sha1(text);
    return Md5(std::string_view(reinterpret_cast<const char*>(sha.data()), sha.size()));
}

std::optional<std::string> TemporaryCipher::EncryptBuffer(const Key& key, const Key& iv, std::string_view plain) {
    std::string padded(plain);
    // Always 1 to 16 bytes: a 20-byte input gets 12 bytes of value 12, and a 32-byte input gets a
    // full block of 16s.
    std::size_t pad = 16 - plain.size() % 16;
    padded.append(pad, static_cast<char>(pad));
    return Run(true, key, iv, padded);
}

std::optional<std::string> TemporaryCipher::DecryptBuffer(const Key& key, const Key& iv, std::string_view cipher) {
    if (cipher.size() % 16 != 0) return std::nullopt;
    auto plain = Run(false, key, iv, cipher);
    // An empty ciphertext decrypts to an empty text and is returned unchanged.
    if (!plain || plain->empty()) return plain;
    auto pad = static_cast<unsigned char>(plain->back());
    // A count above one block cannot come from EncryptBuffer's padding.
    if (pad > 16) return std::nullopt;
    plain->resize(plain->size() - pad);
    return plain;
}

}  // namespace vell
