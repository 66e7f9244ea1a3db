#include "XmlFile.h"

#include <tinyxml.h>

#include <cstring>

#include "platform/FileSystem.h"
#include "platform/TextEncoding.h"

namespace vell {
namespace {

bool StartsWith(std::string_view text, std::size_t at, std::string_view what) {
    return text.compare(at, what.size(), what) == 0;
}

// Position just after `end` searched from `from`, or the end of the text.
std::size_t SkipPast(std::string_view text, std::size_t from, std::string_view end) {
    std::size_t found = text.find(end, from);
    return found == std::string_view::npos ? text.size() : found + end.size();
}

bool IsUtf8Name(const std::string& name) {
    std::string lower;
    for (char c : name) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return lower == "utf-8" || lower == "utf8";
}

}  // namespace

int XmlNestingBound(std::string_view text) {
    // Opening tags are counted wherever they appear, even inside comments and sections, so the
    // bound can only come out too high. Closing tags are counted only where they surely close
    // an element: outside comments, sections and quoted attribute values.
    int depth = 0;
    int deepest = 0;
    auto open = [&] {
        ++depth;
        if (depth > deepest) deepest = depth;
    };
    auto countOpensIn = [&](std::size_t from, std::size_t to) {
        for (std::size_t j = from; j + 1 < to; ++j) {
            if (text[j] == '<' && text[j + 1] != '/' && text[j + 1] != '!' && text[j + 1] != '?') open();
        }
    };
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        if (text[i] != '<') {
            ++i;
            continue;
        }
        if (StartsWith(text, i, "<!--")) {
            std::size_t end = SkipPast(text, i + 4, "-->");
            countOpensIn(i + 4, end);
            i = end;
        } else if (StartsWith(text, i, "<![CDATA[")) {
            std::size_t end = SkipPast(text, i + 9, "]]>");
            countOpensIn(i + 9, end);
            i = end;
        } else if (StartsWith(text, i, "<!") || StartsWith(text, i, "<?")) {
            std::size_t end = SkipPast(text, i + 2, ">");
            countOpensIn(i + 2, end);
            i = end;
        } else if (StartsWith(text, i, "</")) {
            if (depth > 0) --depth;
            i = SkipPast(text, i + 2, ">");
        } else {
            // An element's start tag: find its end outside quotes; "/>" makes it empty.
            open();
            std::size_t j = i + 1;
            char quote = 0;
            bool empty = false;
            for (; j < n; ++j) {
                char c = text[j];
                if (quote) {
                    if (c == '<' && j + 1 < n && text[j + 1] != '/' && text[j + 1] != '!' && text[j + 1] != '?')
                        open();
                    if (c == quote) quote = 0;
                } else if (c == '"' || c == '\'') {
                    quote = c;
                } else if (c == '>') {
                    empty = text[j - 1] == '/';
                    break;
                } else if (c == '<') {
                    break;  // a new tag begins before this one ended: let the outer loop count it
                }
            }
            if (empty && depth > 0) --depth;
            i = j < n && text[j] == '>' ? j + 1 : j;
        }
    }
    return deepest;
}

bool LoadXmlFile(TiXmlDocument& doc, const std::string& path) {
    auto size = FileSize(path);
    if (!size || *size > kMaxXmlFileBytes || IsFolder(path)) return false;
    {
        auto text = LoadFile(path);
        if (!text || XmlNestingBound(*text) > kMaxXmlDepth) return false;
    }  // the text is freed before the parser makes its own copy
    // Parse from the file itself, as the package writer later saves what was loaded this way.
    return doc.LoadFile(path.c_str(), TIXML_DEFAULT_ENCODING) && !doc.Error();
}

std::string DeclaredEncoding(const TiXmlDocument& doc) {
    const TiXmlNode* first = doc.FirstChild();
    const TiXmlDeclaration* decl = first ? first->ToDeclaration() : nullptr;
    if (!decl || !decl->Encoding()) return {};
    return decl->Encoding();
}

std::string XmlTextToUtf8(const char* text, const std::string& declaredEncoding) {
    if (!text) return {};
    std::string_view raw(text, std::strlen(text));
    if (declaredEncoding.empty() || IsUtf8Name(declaredEncoding)) return std::string(raw);
    std::string from = IsEncodingKnown(declaredEncoding) ? declaredEncoding : "CP936";
    if (auto decoded = ConvertEncoding(raw, from, "UTF-8")) return *decoded;
    return std::string(raw);
}

}  // namespace vell
