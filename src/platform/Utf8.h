#pragma once
// UTF-8 in one place: reading one character, writing one, checking a whole text, and finding
// where characters start. Two ways of reading exist because the callers need both: text
// that came from outside (file names in archives, what the command line prints) is read
// strictly and a bad sequence is reported as such; text the program made or took from SDL
// (drawing, text input events) is read leniently, the lead byte alone deciding the length, so
// that a damaged byte never stops drawing or typing.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vell::utf8 {

enum class Mode {
    // Overlong forms, surrogates, code points past U+10FFFF, stray continuation bytes and cut
    // sequences are invalid: length 0.
    Strict,
    // Never invalid. A lead byte below 0x80 is one byte, below 0xE0 two (stray continuation
    // bytes included), below 0xF0 three, else four; the continuation bits are taken as they
    // are and a sequence cut by the end of the text ends there.
    Lenient,
};

struct Decoded {
    char32_t codePoint = 0;
    std::size_t length = 0;  // bytes read; 0 only in Strict mode, for an invalid sequence
};

// The character starting at text[at] (at < text.size()).
Decoded DecodeAt(std::string_view text, std::size_t at, Mode mode);
// Reads the character at text[at] leniently and moves `at` past it.
char32_t DecodeNext(std::string_view text, std::size_t& at);

// Appends the encoding of a code point; code points past U+10FFFF append nothing.
void Append(std::string& out, char32_t codePoint);
std::string Encode(char32_t codePoint);

// Every character is a valid (Strict) sequence.
bool IsValid(std::string_view text);

// A byte that continues a character rather than starting one.
constexpr bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }
// Length of the character a lead byte starts, as text input chunks cut it: one for ASCII and
// for a stray continuation byte, two, three or four by the lead byte's high bits.
std::size_t LeadLength(unsigned char lead);

// The longest prefix of at most maxBytes that does not cut a character.
std::string_view Truncate(std::string_view text, std::size_t maxBytes);

}  // namespace vell::utf8
