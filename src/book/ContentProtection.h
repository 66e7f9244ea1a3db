#pragma once
// Chapter protection: AES-128-CBC with PKCS#7 padding, the IV in front of every protected
// file, and the rights file that tells a reader app which chapters are encrypted.
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vell {

using AesKey = std::array<std::uint8_t, 16>;
using AesIv = std::array<std::uint8_t, 16>;

// Ciphertext length of n plaintext bytes: padding always adds 1 to 16 bytes.
constexpr std::size_t PaddedLength(std::size_t n) { return n - n % 16 + 16; }

// Asked between pieces of long work (chapters, blocks of a file); true ends the work early, as
// a failure that leaves its input as it was. Once true it must stay true. The program's stop
// request is always asked too.
using StopCheck = std::function<bool()>;
// True when the program was asked to stop or `stop` says so.
bool ShouldStop(const StopCheck& stop);

// Files are encrypted in pieces of this many bytes (whole blocks), so a chapter of any size
// needs only this much memory.
constexpr std::size_t kCipherChunkBytes = std::size_t{1} << 20;

// Fills at most `capacity` bytes of `buffer`: the count, 0 at the end, -1 on a read error.
using ReadSome = std::function<long long(std::uint8_t* buffer, std::size_t capacity)>;
// Takes all `n` bytes; false when they cannot be written.
using WriteAll = std::function<bool(const std::uint8_t* bytes, std::size_t n)>;

// A fresh content key: MD5 of 1024 bytes from a Fortuna generator seeded with OS randomness.
// -1 (after a line on standard error) when the generator fails.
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

// The ciphertext of everything `read` gives, byte for byte what EncryptBuffer makes of the whole,
// handed to `write` as it is made: `read` is asked for at most kCipherChunkBytes at a time and
// `write` gets at most that much plus one block, so memory stays bounded whatever the length.
// 0, or -1 on a read, write or cipher failure or a stop.
int EncryptStream(const AesKey& key, const AesIv& iv, const ReadSome& read, const WriteAll& write,
                  const StopCheck& stop = {});

// Replaces the file by the IV and its ciphertext, streaming through a temporary file beside it
// that is renamed into place. -1 when the file cannot be read or written or a stop came; the
// file is then unchanged.
int EncryptFileInPlace(const AesIv& iv, const std::filesystem::path& file, const AesKey& key,
                       const StopCheck& stop = {});
// Writes only the ciphertext of the text (no IV).
int EncryptTextToFile(std::string_view text, const std::filesystem::path& file, const AesKey& key, const AesIv& iv);

struct RightsEntry {
    std::string path;  // the file's name in the archive: its path inside the book
    bool encrypted = false;
};

// Encrypts, in the unpack folder, every XHTML spine page from where the first chapter after the
// free ones starts (the protection plan of the book's layout; a page shared by the last free
// and the first sold chapter is split there first) and writes META-INF/rights.xml. 0 on success; -1 when the package cannot
// be read, a chapter cannot be encrypted or the rights file cannot be written, with the
// reason in *error when given. A stop is looked for before every chapter and inside each; the
// book is then left part protected, with no rights file, and the result is -1.
int ProtectBook(const std::string& rootfilePath, const std::filesystem::path& unpackFolder, const AesKey& key,
                const AesIv& iv, int freeChapters, const std::string& contentId, std::string* error = nullptr,
                const StopCheck& stop = {});
// How many files ProtectBook would encrypt with this many free chapters; -1 when the package
// cannot be read.
int CountChaptersToEncrypt(const std::string& rootfilePath, const std::filesystem::path& unpackFolder,
                           int freeChapters);
// META-INF/rights.xml of the unpack folder, replacing any earlier one. 0 or -1.
int WriteRightsFile(const std::filesystem::path& unpackFolder, const std::vector<RightsEntry>& chapters,
                    const std::string& contentId);

}  // namespace vell
