#pragma once
// Texts are UTF-8 everywhere in memory. Code page 936 (GBK) appears only where a peer or a
// limit depends on it.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vell {

// Converts between any two encodings iconv knows. Fails (nullopt) on bytes that are not valid
// in `from`, on characters that `to` cannot hold and on unknown encodings; never substitutes.
std::optional<std::string> ConvertEncoding(std::string_view text, const std::string& from, const std::string& to);
bool IsEncodingKnown(const std::string& name);

std::optional<std::string> Utf8ToCp936(std::string_view utf8);
std::optional<std::string> Cp936ToUtf8(std::string_view cp936);
// Bytes of the text's code page 936 form; nullopt when a character has none.
std::optional<std::size_t> Cp936ByteLength(std::string_view utf8);

// The text is strictly valid UTF-8 (see Utf8.h, which these two forward to).
bool IsValidUtf8(std::string_view text);
// The longest prefix of at most maxBytes that ends on a character boundary.
std::string_view TruncateUtf8(std::string_view text, std::size_t maxBytes);

// Every byte but the unreserved characters of a URL (letters, digits, "-._~") and those in
// `alsoBare` as "%" and two upper-case hexadecimal digits.
std::string PercentEncode(std::string_view bytes, std::string_view alsoBare = {});

}  // namespace vell
