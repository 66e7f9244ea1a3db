/*
 * Declares digest functions that return raw bytes or hexadecimal text, and a converter from any
 * byte run to hexadecimal, lower case unless upper is set.
 */
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace vell {

std::array<std::uint8_t, 16> Md5(std::string_view bytes);
std::array<std::uint8_t, 20> Sha1(std::string_view bytes);
// Lower-case hexadecimal digests.
std::string Md5Hex(std::string_view bytes);
std::string Sha1Hex(std::string_view bytes);
std::string Sha256Hex(std::string_view bytes);
std::string ToHex(const std::uint8_t* bytes, std::size_t count, bool upper = false);

}  // namespace vell
