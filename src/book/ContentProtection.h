#pragma once
// Chapter protection: AES-128-CBC with PKCS#7 padding, the IV in front of every protected
// file, and the rights file that tells a reader app which chapters are encrypted.
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vell {

using AesKey = std::array<std::uint8_t, 16>;
using AesIv = std::array<std::uint8_t, 16>;

// Ciphertext length of n plaintext bytes: padding always adds 1 to 16 bytes.
constexpr std::size_t PaddedLength(std::size_t n) { return n - n % 16 + 16; }

// A fresh content key: MD5 of 1024 bytes from a Fortuna generator seeded with OS randomness.
// -1 (after a line on standard output) when the generator fails.
int GenerateContentKey(AesKey& key);
// A fresh IV from the OS random source.
int GenerateIv(AesIv& iv);
// userId + "_" + 32 hexadecimal digits of a new GUID (third group of four in lower case).
std::string MakeContentId(const std::string& userId);
// MD5 of the SHA-1 digest of the text's bytes.
AesKey DeriveKeyFromText(std::string_view text);
// The key as 32 lower-case hexadecimal digits.
std::string FormatContentKey(const AesKey& key);

// out must hold PaddedLength(n) bytes; outLength is set to that. 0 or -1.
int EncryptBuffer(const AesKey& key, const AesIv& iv, const std::uint8_t* in, std::size_t n, std::uint8_t* out,
                  std::size_t& outLength);
// out must hold length bytes; outLength is set to the unpadded length. -1 for a length that
// is not a whole number of blocks or a padding byte above 16.
int DecryptBuffer(const AesKey& key, const AesIv& iv, const std::uint8_t* in, std::size_t length, std::uint8_t* out,
                  std::size_t& outLength);

// Replaces the file by the IV and its ciphertext. -1 when the file cannot be read or written;
// the file is then unchanged.
int EncryptFileInPlace(const AesIv& iv, const std::filesystem::path& file, const AesKey& key);
// Writes only the ciphertext of the text (no IV).
int EncryptTextToFile(std::string_view text, const std::filesystem::path& file, const AesKey& key, const AesIv& iv);

struct RightsEntry {
    std::string path;  // inside the book: package folder + manifest href
    bool encrypted = false;
};

// Encrypts every listed chapter past the free allowance (free chapters plus guide pages) in
// the unpack folder and writes META-INF/rights.xml. 0 on success; -1 when the package cannot
// be read, a chapter cannot be encrypted or the rights file cannot be written, with the
// reason in *error when given.
int ProtectBook(const std::string& rootfilePath, const std::filesystem::path& unpackFolder, const AesKey& key,
                const AesIv& iv, int freeChapters, const std::string& contentId, std::string* error = nullptr);
// How many chapters ProtectBook would encrypt with this free allowance; -1 when the package
// cannot be read.
int CountChaptersToEncrypt(const std::string& rootfilePath, const std::filesystem::path& unpackFolder,
                           int freeChapters);
// META-INF/rights.xml of the unpack folder, replacing any earlier one. 0 or -1.
int WriteRightsFile(const std::filesystem::path& unpackFolder, const std::vector<RightsEntry>& chapters,
                    const std::string& contentId);

}  // namespace vell
