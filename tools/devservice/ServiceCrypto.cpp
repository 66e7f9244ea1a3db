/*
 * Wraps OpenSSL digests, random bytes and AES-128-CBC. Seal and Open build on AesEncrypt and
 * AesDecrypt, which share one cipher routine, Run. Run checks the key and IV lengths and relies on
 * OpenSSL's default PKCS#7 padding.
 */
#include "ServiceCrypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>
#include <stdexcept>

namespace devservice {
namespace {

// Throws rather than return an empty digest, so a failed hash can never pass as a key.
std::string Digest(const EVP_MD* md, const std::string& bytes) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), out, &length, md, nullptr) != 1)
        throw std::runtime_error("digest failed");
    return std::string(reinterpret_cast<char*>(out), length);
}

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

bool Run(bool encrypt, const std::string& key, const std::string& iv, const std::string& in,
         std::string& out) {
    // Both must be exactly 16 bytes, the AES-128 sizes; KeyFromText yields 16 because MD5 digests
    // are 16 bytes.
    if (key.size() != 16 || iv.size() != 16) return false;
    CipherContext ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!ctx) return false;
    auto k = reinterpret_cast<const unsigned char*>(key.data());
    auto v = reinterpret_cast<const unsigned char*>(iv.data());
    if (EVP_CipherInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, k, v, encrypt ? 1 : 0) != 1)
        return false;
    // Padding adds at most one 16-byte block, so the input size plus 32 is always room enough; the
    // string is cut to the real length below.
    out.assign(in.size() + 32, '\0');
    int n1 = 0, n2 = 0;
    auto o = reinterpret_cast<unsigned char*>(out.data());
    if (EVP_CipherUpdate(ctx.get(), o, &n1, reinterpret_cast<const unsigned char*>(in.data()),
                         static_cast<int>(in.size())) != 1)
        return false;
    // On decryption Final checks and strips the padding, so bad padding makes Run return false
    // here.
    if (EVP_CipherFinal_ex(ctx.get(), o + n1, &n2) != 1) return false;
    out.resize(static_cast<size_t>(n1 + n2));
    return true;
}

}  // namespace

std::string Md5(const std::string& bytes) { return Digest(EVP_md5(), bytes); }
std::string Sha1(const std::string& bytes) { return Digest(EVP_sha1(), bytes); }

std::string Hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        // High nibble first: byte 0xA5 gives "a5".
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::string KeyFromText(const std::string& text) { return Md5(Sha1(text)); }

std::string RandomBytes(size_t count) {
    std::string out(count, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(count)) != 1)
        throw std::runtime_error("no random bytes");
    return out;
}

std::string AesEncrypt(const std::string& key, const std::string& iv, const std::string& plain) {
    std::string out;
    if (!Run(true, key, iv, plain, out)) throw std::runtime_error("encryption failed");
    return out;
}

bool AesDecrypt(const std::string& key, const std::string& iv, const std::string& cipher,
                std::string& plain) {
    // Refuses 0 or 17 bytes before OpenSSL is called; only whole blocks go on.
    if (cipher.empty() || cipher.size() % 16 != 0) return false;
    return Run(false, key, iv, cipher, plain);
}

std::string Seal(const std::string& key, const std::string& plain) {
    std::string iv = RandomBytes(16);
    return iv + AesEncrypt(key, iv, plain);
}

bool Open(const std::string& key, const std::string& sealed, std::string& plain) {
    // 32 is the 16-byte IV plus the smallest possible ciphertext, one block.
    if (sealed.size() < 32) return false;
    return AesDecrypt(key, sealed.substr(0, 16), sealed.substr(16), plain);
}

bool SameText(const std::string& a, const std::string& b) {
    // Texts of different length are refused at once without comparing; only equal-length contents
    // are compared in constant time.
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace devservice
