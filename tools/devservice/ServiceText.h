#pragma once
// Text and file helpers of the development service.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace devservice {

// Query values arrive as the bytes of their code page 936 form; stored texts are UTF-8.
// Nothing is returned for bytes that are not valid code page 936.
std::optional<std::string> Cp936ToUtf8(const std::string& bytes);

// One record per line, fields separated by tabs; a field escapes '%', tab, CR and LF.
std::string EscapeField(const std::string& field);
std::string UnescapeField(const std::string& field);
std::string JoinFields(const std::vector<std::string>& fields);
std::vector<std::string> SplitFields(const std::string& line);

// Whole-file read; nothing when the file cannot be read.
std::optional<std::string> ReadWhole(const std::filesystem::path& path);
// Writes beside the target and renames, so a reader never sees half a file.
bool WriteAtomically(const std::filesystem::path& path, const std::string& bytes);

// A decimal number made of digits only (no sign, no blanks) that fits in 63 bits.
std::optional<long long> ParseCount(const std::string& text);
// A signed decimal number, all of the text.
std::optional<long long> ParseSigned(const std::string& text);

// Letters, digits, '_' and '-' only, 1 to 128 characters: safe as a file name.
bool IsPlainToken(const std::string& text);

}  // namespace devservice
