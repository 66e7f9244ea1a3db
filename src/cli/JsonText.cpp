/*
 * Turns arbitrary bytes into JSON string literals and into printable terminal lines. JsonString
 * and TerminalText walk the text one strict UTF-8 sequence at a time through Utf8Sequence. Each
 * tries ShortEscape before IsControl, so newline, return and tab get their short forms. Other
 * controls are formatted by Escaped, and everything else is copied through unchanged.
 * MerchantValuesJson builds its array from JsonString and blanks the private key slot.
 */
#include "JsonText.h"

#include <cstdio>

#include "platform/Utf8.h"

namespace vell::cli {
namespace {

// Length of the valid UTF-8 sequence at the start of `s` with its code point, or 0 when it
// is not one.
std::size_t Utf8Sequence(std::string_view s, unsigned& cp) {
    utf8::Decoded d = utf8::DecodeAt(s, 0, utf8::Mode::Strict);
    cp = d.codePoint;
    return d.length;
}

// Characters a terminal acts on or that change how the rest of the line reads.
bool IsControl(unsigned cp) {
    return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029 || (cp >= 0x202A && cp <= 0x202E) ||
           (cp >= 0x2066 && cp <= 0x2069);
}

// "\n", "\r", "\t" or nothing.
const char* ShortEscape(unsigned cp) {
    switch (cp) {
    case '\n': return "\\n";
    case '\r': return "\\r";
    case '\t': return "\\t";
    default: return nullptr;
    }
}

std::string Escaped(const char* format, unsigned value) {
    char buf[12];
    std::snprintf(buf, sizeof buf, format, value);
    return buf;
}

}  // namespace

std::string JsonString(std::string_view text) {
    std::string out = "\"";
    out.reserve(text.size() + 2);
    while (!text.empty()) {
        unsigned cp = 0;
        std::size_t len = Utf8Sequence(text, cp);
        // An invalid byte costs one replacement and the walk advances by a single byte, so
        // "\xff\xfe" becomes two U+FFFD escapes.
        if (len == 0) {
            out += "\\ufffd";
            len = 1;
        } else if (cp == '"') {
            out += "\\\"";
        } else if (cp == '\\') {
            out += "\\\\";
        } else if (const char* e = ShortEscape(cp)) {
            out += e;
        } else if (IsControl(cp)) {
            out += Escaped("\\u%04x", cp);
        } else {
            out.append(text.substr(0, len));
        }
        text.remove_prefix(len);
    }
    out += '"';
    return out;
}

std::string JsonStringArray(const std::vector<std::string>& texts) {
    std::string out = "[";
    // An empty list gives "[]".
    for (std::size_t i = 0; i < texts.size(); ++i) out += (i ? ", " : "") + JsonString(texts[i]);
    return out + "]";
}

std::string TerminalText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        unsigned cp = 0;
        std::size_t len = Utf8Sequence(text, cp);
        if (len == 0) {
            // An invalid byte is shown as its value, e.g. 0xff as \xff; unlike JsonString, quotes
            // and backslashes pass through unescaped.
            out += Escaped("\\x%02x", static_cast<unsigned char>(text[0]));
            len = 1;
        } else if (const char* e = ShortEscape(cp)) {
            out += e;
        } else if (IsControl(cp)) {
            out += Escaped(cp < 0x80 ? "\\x%02x" : "\\u%04x", cp);
        } else {
            out.append(text.substr(0, len));
        }
        text.remove_prefix(len);
    }
    return out;
}

std::string MerchantValuesJson(const std::vector<std::string>& values, bool showSecrets, long& privateKeyLength) {
    // Position of the private key among the reply's values.
    constexpr std::size_t kPrivateKey = 6;
    // Set even when the key is shown. It is -1 when the reply has fewer than seven values; 8
    // values with key "abc" give 3.
    privateKeyLength = values.size() > kPrivateKey ? static_cast<long>(values[kPrivateKey].size()) : -1;
    std::string out = "[";
    for (std::size_t i = 0; i < values.size(); ++i) {
        out += i ? ", " : "";
        out += i == kPrivateKey && !showSecrets ? "null" : JsonString(values[i]);
    }
    return out + "]";
}

}  // namespace vell::cli
