/*
 * Reads and writes UTF-8 one character at a time: DecodeAt picks the strict or lenient decoder,
 * DecodeNext always reads leniently, and IsValid runs the strict decoder across a whole text.
 * Append builds one to four bytes from a code point, and Truncate moves a cut back to a lead byte.
 */
#include "Utf8.h"

namespace vell::utf8 {

namespace {

Decoded DecodeStrict(std::string_view text, std::size_t at) {
    auto lead = static_cast<unsigned char>(text[at]);
    if (lead < 0x80) return Decoded{lead, 1};
    std::size_t length;
    char32_t least;
    // least is the smallest code point that needs this many bytes, so overlong forms fail the
    // range check below: C0 80 decodes to 0, which is under 0x80.
    if ((lead & 0xE0) == 0xC0) length = 2, least = 0x80;
    else if ((lead & 0xF0) == 0xE0) length = 3, least = 0x800;
    else if ((lead & 0xF8) == 0xF0) length = 4, least = 0x10000;
    else return Decoded{};
    if (at + length > text.size()) return Decoded{};
    // Keeps the lead byte's payload bits: 0x1F for two bytes, 0x0F for three, 0x07 for four.
    char32_t cp = lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
        auto next = static_cast<unsigned char>(text[at + k]);
        if (!IsContinuation(next)) return Decoded{};
        cp = (cp << 6) | (next & 0x3F);
    }
    if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return Decoded{};
    return Decoded{cp, length};
}

Decoded DecodeLenient(std::string_view text, std::size_t at) {
    auto lead = static_cast<unsigned char>(text[at]);
    int extra = lead < 0x80 ? 0 : lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : 3;
    // A stray continuation byte such as 0x80 counts as a two-byte lead and keeps 0x80 & 0x1F,
    // which is 0.
    char32_t cp = extra == 0 ? lead : lead & (0x3F >> extra);
    std::size_t i = at + 1;
    // The following bytes are taken whether or not they are continuation bytes, and the loop stops
    // at the end of the text, so E4 B8 at the very end gives length 2.
    for (int k = 0; k < extra && i < text.size(); ++k, ++i) cp = (cp << 6) | (text[i] & 0x3F);
    return Decoded{cp, i - at};
}

}  // namespace

Decoded DecodeAt(std::string_view text, std::size_t at, Mode mode) {
    return mode == Mode::Strict ? DecodeStrict(text, at) : DecodeLenient(text, at);
}

char32_t DecodeNext(std::string_view text, std::size_t& at) {
    Decoded d = DecodeLenient(text, at);
    at += d.length;
    return d.codePoint;
}

void Append(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x110000) {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::string Encode(char32_t codePoint) {
    std::string out;
    Append(out, codePoint);
    return out;
}

bool IsValid(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        std::size_t length = DecodeStrict(text, i).length;
        if (length == 0) return false;
        i += length;
    }
    return true;
}

std::size_t LeadLength(unsigned char lead) {
    return lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
}

std::string_view Truncate(std::string_view text, std::size_t maxBytes) {
    if (text.size() <= maxBytes) return text;
    std::size_t end = maxBytes;
    // Step back over continuation bytes to the start of the cut character.
    while (end > 0 && IsContinuation(static_cast<unsigned char>(text[end]))) --end;
    return text.substr(0, end);
}

}  // namespace vell::utf8
