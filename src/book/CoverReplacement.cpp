/*
 * Writes a custom cover picture into an unpacked book. WriteCustomCover finds the cover file from
 * the layout, or else from the book record, and saves the picture over it when its extension is
 * one Image::Save writes. For any other format it saves a PNG under a name from FreePngBeside and
 * calls PointCoverAt, deleting that PNG again if repointing fails. PointCoverAt rewrites the
 * package document's cover item and then the cover page's picture references; if the package save
 * fails it restores the page, and it updates the in-memory layout only after both writes succeed.
 */
#include "CoverReplacement.h"

#include <tinyxml.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>

#include "BookHref.h"
#include "EpubContainer.h"
#include "XmlFile.h"
#include "XmlNames.h"
#include "platform/FileSystem.h"
#include "platform/Image.h"
#include "platform/Random.h"

namespace vell {
namespace {

// Only ASCII letters are lowered; bytes of UTF-8 names pass through unchanged.
std::string Lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// The file name part of a path inside the book.
std::string_view NameOf(std::string_view path) {
    auto slash = path.find_last_of('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Always returns -1, so callers can write `return Fail(...)`; the reason is stored only when `why`
// is given.
int Fail(std::string* why, const std::string& text) {
    if (why) *why = text;
    return -1;
}

// The manifest item that declares the cover the way the layout says the book does.
TiXmlElement* CoverItem(TiXmlElement* package, CoverSource source) {
    TiXmlElement* manifest = FirstChildOf(package, kOpfNamespace, "manifest");
    if (!manifest) return nullptr;
    // Looks only at direct children of the manifest that are OPF item elements and returns the
    // first one `wanted` accepts, so when ids are duplicated the first one wins.
    auto items = [&](auto&& wanted) -> TiXmlElement* {
        for (TiXmlElement* item = manifest->FirstChildElement(); item; item = item->NextSiblingElement())
            if (IsElement(item, kOpfNamespace, "item") && wanted(item)) return item;
        return nullptr;
    };
    auto withId = [&](const std::string& id) {
        return items([&](TiXmlElement* item) { return item->Attribute("id") && item->Attribute("id") == id; });
    };
    switch (source) {
        case CoverSource::ManifestId:
            return withId("cover-image");
        // A meta with name="cover" gives the item id in `content`. A meta whose id matches no item
        // is skipped, and the first meta that resolves wins.
        case CoverSource::MetaCover: {
            TiXmlElement* metadata = FirstChildOf(package, kOpfNamespace, "metadata");
            for (TiXmlElement* meta = metadata ? metadata->FirstChildElement() : nullptr; meta;
                 meta = meta->NextSiblingElement()) {
                const char* name = meta->Attribute("name");
                const char* content = meta->Attribute("content");
                if (!IsElement(meta, kOpfNamespace, "meta") || !name || !content || std::string(name) != "cover")
                    continue;
                if (TiXmlElement* item = withId(content)) return item;
            }
            return nullptr;
        }
        case CoverSource::Properties:
            return items([](TiXmlElement* item) {
                // HasToken matches one word of the list, so properties="cover-image nav" counts as
                // a cover.
                return item->Attribute("properties") && HasToken(item->Attribute("properties"), "cover-image");
            });
        case CoverSource::None:
            break;
    }
    return nullptr;
}

// An attribute value as written, with the XML entities a page may use decoded.
std::string DecodeEntities(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto semi = text[i] == '&' ? text.find(';', i) : std::string_view::npos;
        // An '&' with no ';' within 10 characters is copied as it stands.
        if (semi == std::string_view::npos || semi - i > 10) {
            out += text[i];
            continue;
        }
        std::string_view name = text.substr(i + 1, semi - i - 1);
        unsigned long code = 0;
        if (name == "amp") code = '&';
        else if (name == "lt") code = '<';
        else if (name == "gt") code = '>';
        else if (name == "quot") code = '"';
        else if (name == "apos") code = '\'';
        else if (name.size() > 1 && name[0] == '#')
            code = std::strtoul(std::string(name.substr(name[1] == 'x' || name[1] == 'X' ? 2 : 1)).c_str(), nullptr,
                                name[1] == 'x' || name[1] == 'X' ? 16 : 10);
        // Only ASCII is decoded: a picture's href percent-encodes anything else.
        if (code == 0 || code > 0x7F) {
            out += text[i];
            continue;
        }
        out += static_cast<char>(code);
        i = semi;
    }
    return out;
}

// Escapes '&', '<' and the quote that encloses the value; '>' and the other quote kind are left
// alone.
std::string EncodeAttribute(std::string_view text, char quote) {
    std::string out;
    for (char c : text) {
        if (c == '&') out += "&amp;";
        else if (c == '<') out += "&lt;";
        else if (c == quote) out += quote == '"' ? "&quot;" : "&apos;";
        else out += c;
    }
    return out;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The page's text with every <img src> and svg <image href> (any prefix) that names `oldPath`
// naming `newPath` instead; `changed` counts them. Comments, CDATA sections and processing
// instructions are passed over.
std::string RenamePictureRefs(std::string_view page, std::string_view pagePath, std::string_view oldPath,
                              std::string_view newPath, int& changed) {
    // `copied` is the offset up to which the page has already been moved to `out`. Only the
    // replaced value ranges differ from the input.
    std::string out;
    std::size_t copied = 0;
    auto skipTo = [&](std::size_t from, std::string_view end) {
        auto at = page.find(end, from);
        return at == std::string_view::npos ? page.size() : at + end.size();
    };
    // After a tag, i is left at its '>' (or the end), so the next search starts there; npos is
    // larger than size and ends the loop.
    for (std::size_t i = page.find('<'); i < page.size(); i = page.find('<', i)) {
        if (page.compare(i, 4, "<!--") == 0) {
            i = skipTo(i + 4, "-->");
            continue;
        }
        if (page.compare(i, 9, "<![CDATA[") == 0) {
            i = skipTo(i + 9, "]]>");
            continue;
        }
        std::size_t p = i + 1;
        // End tags, declarations and processing instructions carry no picture reference and are
        // skipped to their next '>'.
        if (p < page.size() && (page[p] == '?' || page[p] == '!' || page[p] == '/')) {
            i = skipTo(p, ">");
            continue;
        }
        std::size_t nameEnd = p;
        while (nameEnd < page.size() && !IsBlank(page[nameEnd]) && page[nameEnd] != '>' && page[nameEnd] != '/')
            ++nameEnd;
        // LocalName drops any prefix and Lower makes "IMG" and "svg:Image" match too.
        const std::string element = Lower(LocalName(page.substr(p, nameEnd - p)));
        const bool img = element == "img", image = element == "image";
        p = nameEnd;
        // The attributes, up to the end of the tag.
        while (p < page.size() && page[p] != '>') {
            if (IsBlank(page[p]) || page[p] == '/') {
                ++p;
                continue;
            }
            std::size_t attrStart = p;
            while (p < page.size() && !IsBlank(page[p]) && page[p] != '=' && page[p] != '>') ++p;
            std::string_view attr = page.substr(attrStart, p - attrStart);
            while (p < page.size() && IsBlank(page[p])) ++p;
            // An attribute without '=' (such as a bare flag) has no value; p is already past its
            // name.
            if (p >= page.size() || page[p] != '=') continue;
            ++p;
            while (p < page.size() && IsBlank(page[p])) ++p;
            if (p >= page.size()) break;
            char quote = page[p] == '"' || page[p] == '\'' ? page[p] : 0;
            std::size_t valueStart = quote ? p + 1 : p;
            std::size_t valueEnd = valueStart;
            if (quote) {
                valueEnd = page.find(quote, valueStart);
                // An unclosed quote runs the value to the end of the page.
                if (valueEnd == std::string_view::npos) valueEnd = page.size();
            } else {
                while (valueEnd < page.size() && !IsBlank(page[valueEnd]) && page[valueEnd] != '>') ++valueEnd;
            }
            // Steps over the closing quote when there is one.
            p = quote && valueEnd < page.size() ? valueEnd + 1 : valueEnd;
            // The attribute name is compared as written: "src" for img, and any prefix of "href"
            // (xlink:href or href) for svg image.
            const bool names = (img && attr == "src") || (image && LocalName(attr) == "href");
            if (!names) continue;
            // The href is decoded and resolved against the page's own path, so "../images/c.gif"
            // from "text/p.xhtml" is compared as "images/c.gif".
            auto target = ResolveHref(pagePath, DecodeEntities(page.substr(valueStart, valueEnd - valueStart)));
            if (!target || target->path != oldPath) continue;
            // The new href is made relative to the page, and any fragment of the old reference is
            // kept.
            std::string href = RelativeHref(pagePath, newPath);
            if (!target->fragment.empty()) href += "#" + target->fragment;
            out.append(page.substr(copied, valueStart - copied));
            out += EncodeAttribute(href, quote ? quote : '"');
            copied = valueEnd;
            ++changed;
        }
        i = p;
    }
    out.append(page.substr(std::min(copied, page.size())));
    return out;
}

// Checks the exact name first and then scans the parent folder case-insensitively, so an existing
// "Cover.PNG" also blocks "cover.png".
bool ExistsAnyCase(const std::filesystem::path& path) {
    if (Exists(path)) return true;
    const std::string wanted = Lower(path.filename().string());
    for (const auto& name : ListFolder(path.parent_path()))
        if (Lower(name) == wanted) return true;
    return false;
}

}  // namespace

bool CoverFormatWritable(std::string_view coverPath) {
    std::string_view name = NameOf(coverPath);
    auto dot = name.find_last_of('.');
    if (dot == std::string_view::npos) return false;
    // Example: "images/Cover.JPG" gives ".jpg", which is writable. A name without a dot, or one
    // ending ".gif", is not.
    const std::string ext = Lower(name.substr(dot));
    return ext == ".png" || ext == ".jpg" || ext == ".jpeg" || ext == ".bmp";
}

std::string FreePngBeside(const std::string& unpackFolder, const BookLayout& layout, const std::string& coverPath) {
    const std::string folder = FolderOf(coverPath);
    std::string stem(NameOf(coverPath));
    if (auto dot = stem.find_last_of('.'); dot != std::string::npos) stem.resize(dot);
    // A name such as ".png" has an empty stem and falls back to "cover".
    if (stem.empty()) stem = "cover";
    std::set<std::string> taken;
    for (const auto& item : layout.manifest)
        if (!item.path.empty()) taken.insert(Lower(item.path));
    // Example: for "img/cover.gif" with "img/cover.png" already in the manifest, the first name
    // tried is "img/cover-1.png". Manifest paths are compared lower-cased.
    for (int n = 0;; ++n) {
        std::string path = folder + stem + (n == 0 ? std::string() : "-" + std::to_string(n)) + ".png";
        if (taken.count(Lower(path))) continue;
        auto file = PathInside(unpackFolder, path);
        if (file && !ExistsAnyCase(*file)) return path;
    }
}

int PointCoverAt(const std::string& unpackFolder, BookLayout& layout, const std::string& newCover, std::string* why) {
    const std::string oldCover = layout.coverImagePath;
    // Precondition: the layout must know both the cover path and how the package declares it,
    // because CoverItem looks the item up by that source.
    if (oldCover.empty() || layout.coverSource == CoverSource::None)
        return Fail(why, "the book declares no cover image");
    auto packageFile = PathInside(unpackFolder, layout.packagePath);
    if (!packageFile || layout.packagePath.empty()) return Fail(why, "the book has no package document");
    TiXmlDocument doc;
    std::string loadWhy;
    if (!LoadXmlFile(doc, *packageFile, &loadWhy))
        return Fail(why, "the package document cannot be read: " + loadWhy);
    TiXmlElement* package = doc.RootElement();
    if (!package || !IsElement(package, kOpfNamespace, "package"))
        return Fail(why, "the package document has no package element");
    TiXmlElement* item = CoverItem(package, layout.coverSource);
    const char* href = item ? item->Attribute("href") : nullptr;
    // The href is resolved against the package document's path, the same way the layout's
    // coverImagePath was derived.
    auto named = href ? ResolveHref(layout.packagePath, href) : std::nullopt;
    // The package must still declare the cover that was read with the book.
    if (!named || named->path != oldCover)
        return Fail(why, "the package document no longer declares the cover " + oldCover);
    // The stored href is relative to the package document, not to the unpack folder.
    const std::string newHref = RelativeHref(layout.packagePath, newCover);
    item->SetAttribute("href", newHref.c_str());
    item->SetAttribute("media-type", "image/png");

    // The cover page first: when the package document cannot be saved, the page goes back.
    std::optional<std::string> pageFile, pageBefore;
    // The page is read before anything is written so that its old text can be put back. If it is
    // missing or unreadable, pageBefore stays empty and the page step is skipped.
    if (!layout.coverPagePath.empty()) {
        pageFile = PathInside(unpackFolder, layout.coverPagePath);
        if (pageFile) pageBefore = LoadFile(*pageFile);
    }
    bool pageWritten = false;
    if (pageBefore) {
        int changed = 0;
        std::string page = RenamePictureRefs(*pageBefore, layout.coverPagePath, oldCover, newCover, changed);
        // The page is saved only when a reference actually changed.
        if (changed > 0) {
            if (!SaveFile(*pageFile, page)) return Fail(why, "the cover page cannot be written");
            pageWritten = true;
        }
    }
    if (!SaveXmlFile(doc, *packageFile)) {
        // Restores the page to keep the two files consistent; the result of that restore is not
        // checked.
        if (pageWritten) SaveFile(*pageFile, *pageBefore);
        return Fail(why, "the package document cannot be written");
    }

    // When the cover item has an id, only manifest entries with that id and the old path follow.
    // Without an id, every entry with the old path does.
    const std::string id = item->Attribute("id") ? item->Attribute("id") : "";
    for (auto& entry : layout.manifest)
        if (entry.path == oldCover && (id.empty() || entry.id == id)) {
            entry.href = newHref;
            entry.path = newCover;
            entry.mediaType = "image/png";
        }
    layout.coverImagePath = newCover;
    return 0;
}

CustomCover WriteCustomCover(const std::string& unpackFolder, BookLayout& layout, const std::string& recordCover,
                             const Image& picture) {
    CustomCover result;
    // The cover inside the book: as the layout declares it, else the record's when it lies there.
    std::string cover = layout.coverImagePath;
    // recordCover is a path on disk. Example: unpack folder "/tmp/x" and record
    // "/tmp/x/OEBPS/c.jpg" give "OEBPS/c.jpg"; a result that starts with ".." lies outside the
    // book and is ignored.
    if (cover.empty() && !recordCover.empty() && !unpackFolder.empty()) {
        auto relative = std::filesystem::path(recordCover).lexically_normal().lexically_relative(
            std::filesystem::path(unpackFolder).lexically_normal());
        if (!relative.empty() && *relative.begin() != "..") cover = relative.generic_string();
    }
    auto file = cover.empty() ? std::nullopt : PathInside(unpackFolder, cover);
    if (!file) {
        result.why = "the book has no cover file of its own";
        return result;
    }
    // Written in place, the cover keeps its name and media type, so the layout and package stay
    // untouched.
    if (CoverFormatWritable(cover)) {
        if (!picture.Save(*file)) {
            result.why = "the cover " + cover + " cannot be written";
            return result;
        }
        result.ok = true;
        result.file = unpackFolder + "/" + cover;
        return result;
    }
    const std::string fresh = FreePngBeside(unpackFolder, layout, cover);
    auto freshFile = PathInside(unpackFolder, fresh);
    if (!freshFile || !picture.Save(*freshFile)) {
        result.why = "the cover " + fresh + " cannot be written";
        return result;
    }
    // PointCoverAt has already put its reason in result.why. The new PNG is removed while the old
    // cover file stays.
    if (PointCoverAt(unpackFolder, layout, fresh, &result.why) != 0) {
        DeleteFileAt(*freshFile);
        return result;
    }
    result.ok = true;
    result.file = unpackFolder + "/" + fresh;
    return result;
}

}  // namespace vell
