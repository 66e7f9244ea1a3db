/*
 * Turns skin attribute strings into numbers, colours, rectangles, sizes, flags, name/value lists,
 * image descriptions and styled text runs. Malformed input yields nullopt rather than a partial
 * value, except in ParseBool and ParseMarkup, which always return something. Rectangles and sizes
 * go through ParseNumbers, image descriptions through SplitAttributeList and ParseRect, and colour
 * tags through ParseColor.
 */
#include "UIAttributes.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace vell {

namespace {

std::string Trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

// Blank text gives an empty list; an empty or non-numeric part, or more than maxCount numbers,
// fails it all: "3, 4" gives {3, 4}, while "1,,2" and "1," fail.
std::optional<std::vector<int>> ParseNumbers(const std::string& text, size_t maxCount) {
    std::vector<int> out;
    std::string t = Trim(text);
    if (t.empty()) return out;
    size_t pos = 0;
    while (pos <= t.size()) {
        size_t comma = t.find(',', pos);
        std::string part = Trim(t.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos));
        auto n = ParseInt(part);
        if (!n) return std::nullopt;
        out.push_back(*n);
        if (out.size() > maxCount) return std::nullopt;
        if (comma == std::string::npos) break;
        pos = comma + 1;
    }
    return out;
}

}  // namespace

std::optional<int> ParseInt(const std::string& text) {
    std::string t = Trim(text);
    // from_chars takes a leading minus but not a plus, hence the strip; the whole text must be
    // consumed, and out-of-range values fail.
    if (!t.empty() && t[0] == '+') t.erase(0, 1);
    int value = 0;
    auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
    if (t.empty() || ec != std::errc() || p != t.data() + t.size()) return std::nullopt;
    return value;
}

std::optional<DWORD> ParseColor(const std::string& text) {
    std::string t = Trim(text);
    if (!t.empty() && t[0] == '#')
        t.erase(0, 1);
    else if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X'))
        t.erase(0, 2);
    // from_chars in base 16 takes no prefix, hence the stripping above; six digits get opaque
    // alpha, so "#336699" becomes 0xFF336699.
    if (t.size() != 6 && t.size() != 8) return std::nullopt;
    DWORD value = 0;
    auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), value, 16);
    if (ec != std::errc() || p != t.data() + t.size()) return std::nullopt;
    if (t.size() == 6) value |= 0xFF000000u;
    return value;
}

std::optional<RECT> ParseRect(const std::string& text) {
    auto n = ParseNumbers(text, 4);
    if (!n) return std::nullopt;
    // "1,2" pads to {1, 2, 0, 0}; blank text gives an all-zero rectangle.
    n->resize(4, 0);
    return RECT{(*n)[0], (*n)[1], (*n)[2], (*n)[3]};
}

std::optional<SIZE> ParseSize(const std::string& text) {
    auto n = ParseNumbers(text, 2);
    if (!n) return std::nullopt;
    n->resize(2, 0);
    return SIZE{(*n)[0], (*n)[1]};
}

bool ParseBool(const std::string& text) {
    std::string t = Trim(text);
    // Anything else, "yes" included, is false.
    return t == "true" || t == "1" || t == "TRUE" || t == "True";
}

std::optional<std::vector<std::pair<std::string, std::string>>> SplitAttributeList(const std::string& list) {
    std::vector<std::pair<std::string, std::string>> out;
    size_t i = 0, n = list.size();
    auto skipSpace = [&] {
        while (i < n && std::isspace(static_cast<unsigned char>(list[i]))) ++i;
    };
    for (;;) {
        skipSpace();
        if (i >= n) break;
        size_t nameStart = i;
        while (i < n && list[i] != '=' && !std::isspace(static_cast<unsigned char>(list[i]))) ++i;
        std::string name = list.substr(nameStart, i - nameStart);
        skipSpace();
        if (name.empty() || i >= n || list[i] != '=') return std::nullopt;
        ++i;
        skipSpace();
        if (i >= n || (list[i] != '"' && list[i] != '\'')) return std::nullopt;
        char quote = list[i++];
        size_t close = list.find(quote, i);
        if (close == std::string::npos) return std::nullopt;
        out.emplace_back(std::move(name), list.substr(i, close - i));
        i = close + 1;
    }
    return out;
}

std::optional<TImageDesc> ParseImageDescription(const std::string& text) {
    TImageDesc desc;
    std::string t = Trim(text);
    if (t.empty()) return std::nullopt;
    if (t.find('=') == std::string::npos) {
        desc.file = t;
        return desc;
    }
    auto pairs = SplitAttributeList(t);
    if (!pairs) return std::nullopt;
    for (auto& [key, value] : *pairs) {
        // A later duplicate key overwrites an earlier one.
        if (key == "file" || key == "res") {
            desc.file = value;
        } else if (key == "source") {
            desc.source = ParseRect(value);
            if (!desc.source) return std::nullopt;
        } else if (key == "dest") {
            desc.dest = ParseRect(value);
            if (!desc.dest) return std::nullopt;
        } else if (key == "corner") {
            auto rc = ParseRect(value);
            if (!rc) return std::nullopt;
            desc.corner = *rc;
        } else if (key == "fade") {
            auto f = ParseInt(value);
            if (!f) return std::nullopt;
            // fade='300' becomes 255; a negative fade becomes 0.
            desc.fade = std::clamp(*f, 0, 255);
        }
        // Other keys (mask, hole, tiling) are accepted and ignored.
    }
    // Attributes without a file or res key are rejected.
    if (desc.file.empty()) return std::nullopt;
    return desc;
}

std::vector<TTextRun> ParseMarkup(const std::string& text) {
    std::vector<TTextRun> runs;
    TTextRun style;
    // Depth counters let tags nest, and colours form a stack, so {b}{b}x{/b}y{/b} keeps y bold and
    // {/c} restores the outer colour.
    int bold = 0, italic = 0, underline = 0;
    std::vector<DWORD> colors;
    bool pendingNewline = false;
    std::string current;
    // Emits collected text in the style in force before the current tag; an empty run is emitted
    // only to carry a line break, so "{n}{n}" yields two empty newline runs.
    auto flush = [&] {
        if (current.empty() && !pendingNewline) return;
        TTextRun run;
        run.text = std::move(current);
        run.bold = bold > 0;
        run.italic = italic > 0;
        run.underline = underline > 0;
        if (!colors.empty()) run.color = colors.back();
        run.newline = pendingNewline;
        pendingNewline = false;
        current.clear();
        runs.push_back(std::move(run));
    };
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] == '{') {
            if (i + 1 < text.size() && text[i + 1] == '{') {
                current += '{';
                i += 2;
                continue;
            }
            size_t close = text.find('}', i);
            if (close != std::string::npos) {
                std::string tag = text.substr(i + 1, close - i - 1);
                bool known = true;
                auto closeTag = [&](int& depth) {
                    // A close tag with nothing open is kept as text.
                    if (depth == 0) return false;
                    flush();
                    --depth;
                    return true;
                };
                if (tag == "b") { flush(); ++bold; }
                else if (tag == "i") { flush(); ++italic; }
                else if (tag == "u") { flush(); ++underline; }
                else if (tag == "/b") known = closeTag(bold);
                else if (tag == "/i") known = closeTag(italic);
                else if (tag == "/u") known = closeTag(underline);
                else if (tag == "n") { flush(); pendingNewline = true; }
                else if (tag.rfind("c ", 0) == 0 || tag.rfind("c#", 0) == 0) {
                    // The text after c keeps its blank or '#', which ParseColor trims or strips,
                    // so "c #FF0000" and "c#FF0000" both work; a bad colour stays as text.
                    auto c = ParseColor(tag.substr(1));
                    if (c) { flush(); colors.push_back(*c); } else known = false;
                } else if (tag == "/c") {
                    if (colors.empty()) known = false;
                    else { flush(); colors.pop_back(); }
                } else known = false;
                if (known) {
                    i = close + 1;
                    continue;
                }
            }
        }
        // An unknown tag or a '{' with no '}' lands here: only the '{' is appended, and the tag's
        // remaining characters follow as plain text.
        current += text[i++];
    }
    flush();
    return runs;
}

}  // namespace vell
