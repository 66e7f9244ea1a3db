#pragma once
// An independent AES-128-CBC (OpenSSL EVP) to check what the program encrypts.
#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace vell::test {

// PKCS#7 padding removed and checked; nullopt when OpenSSL rejects the input.
inline std::optional<std::string> OpenSslDecrypt(const std::uint8_t* key, const std::uint8_t* iv,
                                                 const std::string& cipher, bool padding = true) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    std::string out(cipher.size() + 16, '\0');
    int n1 = 0, n2 = 0;
    bool ok = EVP_DecryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key, iv) == 1 &&
              EVP_CIPHER_CTX_set_padding(ctx, padding ? 1 : 0) == 1 &&
              EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &n1,
                                reinterpret_cast<const unsigned char*>(cipher.data()),
                                static_cast<int>(cipher.size())) == 1 &&
              EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + n1, &n2) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok) return std::nullopt;
    out.resize(static_cast<std::size_t>(n1 + n2));
    return out;
}

inline std::string OpenSslEncrypt(const std::uint8_t* key, const std::uint8_t* iv, const std::string& plain,
                                  bool padding = true) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    std::string out(plain.size() + 16, '\0');
    int n1 = 0, n2 = 0;
    EVP_EncryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key, iv);
    EVP_CIPHER_CTX_set_padding(ctx, padding ? 1 : 0);
    EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &n1,
                      reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size()));
    EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + n1, &n2);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(static_cast<std::size_t>(n1 + n2));
    return out;
}

// MD5 of the SHA-1 of the text, computed with OpenSSL directly.
inline std::array<std::uint8_t, 16> Md5OfSha1(const std::string& text) {
    unsigned char sha[20];
    unsigned len = 0;
    EVP_Digest(text.data(), text.size(), sha, &len, EVP_sha1(), nullptr);
    std::array<std::uint8_t, 16> md5{};
    EVP_Digest(sha, 20, md5.data(), &len, EVP_md5(), nullptr);
    return md5;
}

// A protected file: IV, then ciphertext. nullopt when it is too short or does not decrypt.
inline std::optional<std::string> DecryptProtectedFile(const std::uint8_t* key, const std::string& bytes) {
    if (bytes.size() < 16) return std::nullopt;
    return OpenSslDecrypt(key, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.substr(16));
}

}  // namespace vell::test
