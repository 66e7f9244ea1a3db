/*
 * Converts text between encodings through iconv, refusing rather than substituting, and builds the
 * code page 936 helpers on that one conversion; validity and truncation forward to the utf8
 * routines, and PercentEncode escapes bytes for URLs. ConvertEncoding opens a converter for each
 * call, grows its output buffer until all the input is taken, flushes the shift state and closes
 * the converter on every path after iconv_open succeeds.
 */
#include "TextEncoding.h"

#include "Utf8.h"

#include <iconv.h>
#include <cerrno>

namespace vell {

std::optional<std::string> ConvertEncoding(std::string_view text, const std::string& from, const std::string& to) {
    iconv_t cd = iconv_open(to.c_str(), from.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    std::string out;
    // A first guess of twice the input plus 16 bytes: 10 input bytes get 36, and each E2BIG
    // doubles that to 72, then 144.
    out.resize(text.size() * 2 + 16);
    char* in = const_cast<char*>(text.data());
    size_t inLeft = text.size();
    size_t done = 0;
    bool ok = true;
    while (inLeft > 0) {
        // The pointers are rebuilt from done on every pass because a resize may move the string's
        // buffer; iconv itself keeps in and inLeft past what it already converted.
        char* outPtr = out.data() + done;
        size_t outLeft = out.size() - done;
        size_t r = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
        done = out.size() - outLeft;
        if (r == static_cast<size_t>(-1)) {
            if (errno == E2BIG) {
                out.resize(out.size() * 2);
                continue;
            }
            ok = false;  // EILSEQ or EINVAL: invalid or unconvertible input
            break;
        }
        if (r > 0) {
            // glibc counts irreversible conversions here; those would be substitutions.
            ok = false;
            break;
        }
    }
    if (ok) {
        // Flush any shift state.
        char* outPtr = out.data() + done;
        size_t outLeft = out.size() - done;
        if (iconv(cd, nullptr, nullptr, &outPtr, &outLeft) == static_cast<size_t>(-1)) ok = false;
        done = out.size() - outLeft;
    }
    iconv_close(cd);
    if (!ok) return std::nullopt;
    // Trims the spare room so that the result holds only the bytes iconv wrote.
    out.resize(done);
    return out;
}

bool IsEncodingKnown(const std::string& name) {
    iconv_t cd = iconv_open("UTF-8", name.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    iconv_close(cd);
    return true;
}

std::optional<std::string> Utf8ToCp936(std::string_view utf8) { return ConvertEncoding(utf8, "UTF-8", "CP936"); }

std::optional<std::string> Cp936ToUtf8(std::string_view cp936) { return ConvertEncoding(cp936, "CP936", "UTF-8"); }

// Converts the whole text only to count its bytes.
std::optional<std::size_t> Cp936ByteLength(std::string_view utf8) {
    auto converted = Utf8ToCp936(utf8);
    if (!converted) return std::nullopt;
    return converted->size();
}

bool IsValidUtf8(std::string_view text) { return utf8::IsValid(text); }

std::string_view TruncateUtf8(std::string_view text, std::size_t maxBytes) { return utf8::Truncate(text, maxBytes); }

std::string PercentEncode(std::string_view bytes, std::string_view alsoBare) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() * 3);
    for (unsigned char c : bytes) {
        // With alsoBare "/", the text "a b/" becomes "a%20b/".
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                     c == '.' || c == '_' || c == '~' || alsoBare.find(static_cast<char>(c)) != std::string_view::npos;
        if (plain) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

}  // namespace vell
