/*
 * Turns hrefs found in book documents into paths inside the book, and paths back into hrefs.
 * ResolveHref trims blanks, refuses schemes and leading slashes, splits off the fragment and
 * query, and percent-decodes what is left. It then walks that path's steps from the folder of the
 * holding document. RelativeHref goes the other way: it climbs out of the document's folder to the
 * part both paths share and percent-encodes the result.
 */
#include "BookHref.h"

#include <vector>

#include "platform/TextEncoding.h"

namespace vell {
namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// "http:", "mailto:", "data:" and the like: a reference that names no file of the book.
bool HasScheme(std::string_view href) {
    if (href.empty() || !IsAlpha(href[0])) return false;
    for (char c : href) {
        // The colon must come before any character other than letters, digits, "+", "." and "-":
        // "a/b:c" stops at the "/" and is a relative path.
        if (c == ':') return true;
        if (!IsAlpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '.' && c != '-') return false;
    }
    return false;
}

// Empty steps are dropped, so "a//b/" and "/a/b" both give ["a", "b"]; the views point into
// `path`, which must outlive them.
std::vector<std::string_view> Steps(std::string_view path) {
    std::vector<std::string_view> steps;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/') {
            if (i > start) steps.push_back(path.substr(start, i - start));
            start = i + 1;
        }
    }
    return steps;
}

}  // namespace

std::string PercentDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
            out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string FolderOf(std::string_view path) {
    auto slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash + 1));
}

std::optional<ResolvedHref> ResolveHref(std::string_view documentPath, std::string_view href) {
    // Blanks around an attribute value are no part of the URL.
    while (!href.empty() && (href.front() == ' ' || href.front() == '\t' || href.front() == '\n' || href.front() == '\r'))
        href.remove_prefix(1);
    while (!href.empty() && (href.back() == ' ' || href.back() == '\t' || href.back() == '\n' || href.back() == '\r'))
        href.remove_suffix(1);
    if (HasScheme(href)) return std::nullopt;
    ResolvedHref out;
    // The fragment is split off before decoding, so an encoded "%23" stays part of the file name
    // while a literal "#" always starts the fragment.
    if (auto hash = href.find('#'); hash != std::string_view::npos) {
        out.fragment = PercentDecode(href.substr(hash + 1));
        href = href.substr(0, hash);
    }
    if (auto query = href.find('?'); query != std::string_view::npos) href = href.substr(0, query);
    if (href.empty()) return out;
    std::string decoded = PercentDecode(href);
    for (char& c : decoded) {
        if (c == '\\') c = '/';
    }
    // Checked after decoding and turning "\" into "/", so "%2Fx" and "\x" count as absolute too.
    if (decoded.front() == '/') return std::nullopt;
    std::string base = FolderOf(documentPath);
    std::vector<std::string> steps;
    for (auto step : Steps(base)) steps.emplace_back(step);
    // From "OEBPS/Text/ch1.xhtml", "../img/a%20b.jpg" starts from [OEBPS, Text], pops Text and
    // ends as "OEBPS/img/a b.jpg"; a ".." with nothing left to pop leaves the book.
    for (auto step : Steps(decoded)) {
        if (step == ".") continue;
        if (step == "..") {
            if (steps.empty()) return std::nullopt;
            steps.pop_back();
            continue;
        }
        steps.emplace_back(step);
    }
    if (steps.empty()) return std::nullopt;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        if (i) out.path += '/';
        out.path += steps[i];
    }
    return out;
}

std::string RelativeHref(std::string_view documentPath, std::string_view target) {
    const std::string folder = FolderOf(documentPath);  // the steps below point into it
    auto from = Steps(folder);
    auto to = Steps(target);
    std::size_t common = 0;
    while (common < from.size() && common + 1 < to.size() && from[common] == to[common]) ++common;
    std::string path;
    for (std::size_t i = common; i < from.size(); ++i) path += "../";
    for (std::size_t i = common; i < to.size(); ++i) {
        if (i > common) path += '/';
        path += to[i];
    }
    // Separators and most sub-delimiters may stand bare in a relative path.
    return PercentEncode(path, "/!$&'()*+,;=@");
}

}  // namespace vell
