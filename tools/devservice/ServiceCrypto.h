#pragma once
// Digests and AES-128-CBC on OpenSSL, kept apart from the client's own crypto so that a bug
// in one cannot hide in the other.
#include <string>

namespace devservice {

std::string Md5(const std::string& bytes);   // 16 raw bytes
std::string Sha1(const std::string& bytes);  // 20 raw bytes
std::string Hex(const std::string& bytes);   // lower case
// MD5 of the SHA-1 digest of the text: the key both sides derive from a shared text.
std::string KeyFromText(const std::string& text);
std::string RandomBytes(size_t count);

// PKCS#7-padded AES-128-CBC. Decryption fails (returns false) on a length that is not a
// whole number of blocks or on bad padding.
std::string AesEncrypt(const std::string& key, const std::string& iv, const std::string& plain);
bool AesDecrypt(const std::string& key, const std::string& iv, const std::string& cipher,
                std::string& plain);

// The protected layout both sides use: 16 bytes of IV, then the ciphertext.
std::string Seal(const std::string& key, const std::string& plain);
bool Open(const std::string& key, const std::string& sealed, std::string& plain);

// Compares two texts in time that does not depend on where they differ.
bool SameText(const std::string& a, const std::string& b);

}  // namespace devservice
