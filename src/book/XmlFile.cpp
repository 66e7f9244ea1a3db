#include "XmlFile.h"

#include <tinyxml.h>

#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/FileSystem.h"
#include "platform/Random.h"
#include "platform/TextEncoding.h"
#include "platform/XmlGuard.h"

namespace vell {
namespace {

// The text as TinyXML's own file loader hands it to its parser: up to the first NUL, with each
// CR LF and lone CR made a LF. The guard must see exactly what the parser will.
std::string AsFileLoaderReads(const std::string& bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size() && bytes[i] != '\0'; ++i) {
        if (bytes[i] == '\r') {
            out += '\n';
            if (i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
        } else {
            out += bytes[i];
        }
    }
    return out;
}

bool IsUtf8Name(const std::string& name) {
    std::string lower;
    for (char c : name) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return lower == "utf-8" || lower == "utf8";
}

}  // namespace

bool LoadXmlFile(TiXmlDocument& doc, const std::string& path, std::string* why) {
    auto size = FileSize(path);
    if (!size || *size > kMaxXmlFileBytes || IsFolder(path)) {
        if (why) *why = !size || IsFolder(path) ? "cannot be read" : "larger than " + std::to_string(kMaxXmlFileBytes) + " bytes";
        return false;
    }
    auto bytes = LoadFile(path);
    if (!bytes) {
        if (why) *why = "cannot be read";
        return false;
    }
    std::string text = AsFileLoaderReads(*bytes);
    bytes.reset();
    if (auto checked = XmlGuard::Check(text, kMaxXmlFileBytes, XmlGuard::Reading::Declared); !checked) {
        if (why) *why = checked.reason;
        return false;
    }
    // Parsed from the checked text, not from the file again, which could have changed since.
    // The document keeps the file's name, as TinyXML's own loader does.
    doc.Clear();
    doc.SetValue(path.c_str());
    doc.Parse(text.c_str(), nullptr, TIXML_DEFAULT_ENCODING);
    if (doc.Error()) {
        if (why) *why = std::string("not readable XML: ") + doc.ErrorDesc();
        return false;
    }
    return true;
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

bool SaveXmlFile(TiXmlDocument& doc, const std::string& path) {
    std::string tmp = path + ".part-" + RandomHex(6);
    if (!doc.SaveFile(tmp.c_str())) {
        DeleteFileAt(tmp);
        return false;
    }
    std::error_code ec;
    std::filesystem::rename(tmp, path, ec);
    if (ec) DeleteFileAt(tmp);
    return !ec;
}

std::string CollapseBlanks(std::string_view text) {
    std::string out;
    bool blank = false;
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            blank = !out.empty();
            continue;
        }
        if (blank) out += ' ';
        blank = false;
        out += c;
    }
    return out;
}

}  // namespace vell
