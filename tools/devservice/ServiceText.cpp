/*
 * Text and file helpers shared by the store and the options: CP936 to UTF-8 conversion, an escaped
 * tab-separated field format, whole-file reads, replace-by-rename writes, and strict number and
 * token checks. JoinFields and SplitFields undo each other because every tab, newline, carriage
 * return and percent inside a field is escaped.
 */
#include "ServiceText.h"

#include <iconv.h>

#include <cerrno>
#include <charconv>
#include <fstream>
#include <sstream>

namespace devservice {

std::optional<std::string> Cp936ToUtf8(const std::string& bytes) {
    iconv_t cd = iconv_open("UTF-8", "CP936");
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    // Each CP936 character is one or two bytes and becomes at most three UTF-8 bytes, so three
    // times the input is room enough.
    std::string out(bytes.size() * 3 + 4, '\0');
    char* in = const_cast<char*>(bytes.data());
    size_t inLeft = bytes.size();
    char* o = out.data();
    size_t outLeft = out.size();
    size_t r = iconv(cd, &in, &inLeft, &o, &outLeft);
    iconv_close(cd);
    // An invalid or incomplete sequence gives nothing; the whole input must convert.
    if (r == static_cast<size_t>(-1) || inLeft != 0) return std::nullopt;
    out.resize(out.size() - outLeft);
    return out;
}

std::string EscapeField(const std::string& field) {
    std::string out;
    for (char c : field) {
        switch (c) {
            // '%' is escaped too, so a field holding the text "%09" comes back as itself, not as a
            // tab.
            case '%': out += "%25"; break;
            case '\t': out += "%09"; break;
            case '\r': out += "%0D"; break;
            case '\n': out += "%0A"; break;
            default: out += c;
        }
    }
    return out;
}

std::string UnescapeField(const std::string& field) {
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        // A '%' without two more characters that parse as hex is kept as it stands: "%zz" and a
        // trailing "%2" stay unchanged.
        if (field[i] == '%' && i + 2 < field.size()) {
            int value = 0;
            auto r = std::from_chars(field.data() + i + 1, field.data() + i + 3, value, 16);
            if (r.ec == std::errc() && r.ptr == field.data() + i + 3) {
                out += static_cast<char>(value);
                i += 2;
                continue;
            }
        }
        out += field[i];
    }
    return out;
}

std::string JoinFields(const std::vector<std::string>& fields) {
    std::string line;
    for (size_t i = 0; i < fields.size(); ++i) {
        if (i) line += '\t';
        line += EscapeField(fields[i]);
    }
    return line;
}

std::vector<std::string> SplitFields(const std::string& line) {
    std::vector<std::string> fields;
    std::string current;
    for (char c : line) {
        if (c == '\t') {
            fields.push_back(UnescapeField(current));
            current.clear();
        } else {
            current += c;
        }
    }
    // The last field is pushed after the loop, so "a<tab>b" gives two fields and an empty line one
    // empty field.
    fields.push_back(UnescapeField(current));
    return fields;
}

std::optional<std::string> ReadWhole(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream s;
    s << in.rdbuf();
    // Only a hard read error fails; end of file during the copy is normal.
    if (in.bad()) return std::nullopt;
    return s.str();
}

bool WriteAtomically(const std::filesystem::path& path, const std::string& bytes) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    auto temp = path;
    // Writes beside the target under ".new", then renames over it, so the file is replaced whole;
    // if writing fails, the old file is left as it was.
    temp += ".new";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out) return false;
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        out.flush();
        if (!out) return false;
    }
    std::filesystem::rename(temp, path, ec);
    return !ec;
}

std::optional<long long> ParseCount(const std::string& text) {
    // Eighteen digits always fit a long long, so no accepted text overflows; a leading '-' is
    // refused after parsing, so "-0" fails too.
    if (text.empty() || text.size() > 18) return std::nullopt;
    long long value = 0;
    auto r = std::from_chars(text.data(), text.data() + text.size(), value);
    if (r.ec != std::errc() || r.ptr != text.data() + text.size() || text[0] == '-')
        return std::nullopt;
    return value;
}

std::optional<long long> ParseSigned(const std::string& text) {
    // Nineteen characters allow a sign plus 18 digits, or 19 digits; from_chars reports an
    // out-of-range value as an error, which gives nothing.
    if (text.empty() || text.size() > 19) return std::nullopt;
    long long value = 0;
    auto r = std::from_chars(text.data(), text.data() + text.size(), value);
    if (r.ec != std::errc() || r.ptr != text.data() + text.size()) return std::nullopt;
    return value;
}

bool IsPlainToken(const std::string& text) {
    // Allows 1 to 128 characters, each a letter, digit, '_' or '-'; an empty text is refused.
    if (text.empty() || text.size() > 128) return false;
    for (char c : text) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

}  // namespace devservice
