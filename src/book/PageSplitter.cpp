#include "PageSplitter.h"

#include <fcntl.h>
#include <stdio.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <optional>
#include <set>

#include "BookHref.h"
#include "XhtmlPage.h"
#include "platform/FileSystem.h"
#include "platform/Random.h"

namespace vell {
namespace {

namespace fs = std::filesystem;

struct Edit {
    std::size_t at = 0, length = 0;
    std::string text;
};

std::string ApplyEdits(std::string_view text, std::vector<Edit> edits) {
    std::stable_sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) { return a.at < b.at; });
    std::string out;
    out.reserve(text.size() + 256);
    std::size_t at = 0;
    for (const Edit& e : edits) {
        out.append(text.substr(at, e.at - at));
        out += e.text;
        at = e.at + e.length;
    }
    out.append(text.substr(at));
    return out;
}

std::string Lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string EscapeAttribute(std::string_view value, char quote) {
    std::string out;
    for (char c : value) {
        if (c == '&') out += "&amp;";
        else if (c == '<') out += "&lt;";
        else if (c == quote) out += quote == '"' ? "&quot;" : "&apos;";
        else out += c;
    }
    return out;
}

bool IsXhtmlType(std::string_view mediaType) {
    std::string t = Lower(mediaType);
    return t == "application/xhtml+xml" || t == "text/html";
}

bool IsHrefAttribute(std::string_view name) {
    return name == "href" || (name.size() > 5 && name.substr(name.size() - 5) == ":href");
}

const XhtmlPage::Element& El(const XhtmlPage& page, int i) { return page.Elements()[static_cast<std::size_t>(i)]; }

int ParentOf(const XhtmlPage& page, int i) { return El(page, i).parent; }

bool ParentIs(const XhtmlPage& page, int i, std::string_view local) {
    int p = ParentOf(page, i);
    return p >= 0 && El(page, p).localName == local;
}

// The new value for a reference, or nothing when it stays as it is.
using Retarget = std::function<std::optional<std::string>(const std::string& value)>;

// Edits that rewrite the link attributes of `doc` that `retarget` moves; `wanted` picks the
// attributes by element and name.
void LinkEdits(const XhtmlPage& doc, const std::function<bool(const XhtmlPage::Element&, std::string_view)>& wanted,
               const Retarget& retarget, std::vector<Edit>& edits) {
    for (std::size_t i = 0; i < doc.Elements().size(); ++i) {
        const auto& e = doc.Elements()[i];
        if (e.startEnd - e.start < 8) continue;  // too short for any attribute worth a look
        for (const auto& a : doc.Attributes(static_cast<int>(i))) {
            if (!wanted(e, a.name)) continue;
            auto value = retarget(a.value);
            if (value) edits.push_back({a.valueStart, a.valueEnd - a.valueStart, EscapeAttribute(*value, a.quote)});
        }
    }
}

// The fragment of an href as written (still percent-encoded), after its '#'.
std::string RawFragment(const std::string& value) {
    auto hash = value.find('#');
    return hash == std::string::npos ? std::string() : value.substr(hash + 1);
}

// What a half needs declared in its manifest item.
struct Features {
    bool scripted = false, mathml = false, svg = false, remote = false, switches = false;
};

bool IsRemote(std::string_view url) {
    std::string u = Lower(url.substr(0, 8));
    return u.rfind("http://", 0) == 0 || u.rfind("https://", 0) == 0 || u.rfind("//", 0) == 0;
}

Features FeaturesOf(const XhtmlPage& half) {
    Features f;
    for (std::size_t i = 0; i < half.Elements().size(); ++i) {
        const auto& e = half.Elements()[i];
        if (e.localName == "script") f.scripted = true;
        if (e.localName == "math") f.mathml = true;
        if (e.localName == "svg") f.svg = true;
        if (e.localName == "switch") f.switches = true;
        if (e.startEnd - e.start < 8) continue;
        for (const auto& a : half.Attributes(static_cast<int>(i))) {
            bool resource = a.name == "src" || a.name == "poster" || a.name == "data" ||
                            (a.name == "href" && e.localName == "link") ||
                            (IsHrefAttribute(a.name) && a.name != "href");
            if (resource && IsRemote(a.value)) f.remote = true;
        }
    }
    return f;
}

std::vector<std::string> Tokens(std::string_view s) {
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && IsBlank(s[i])) ++i;
        std::size_t start = i;
        while (i < s.size() && !IsBlank(s[i])) ++i;
        if (i > start) out.emplace_back(s.substr(start, i - start));
    }
    return out;
}

std::string Join(const std::vector<std::string>& tokens) {
    std::string out;
    for (const auto& t : tokens) out += (out.empty() ? "" : " ") + t;
    return out;
}

// The properties of the page's item that still hold for a half. Those a page's content makes
// true are kept only where that content went; what is about the page as a whole (nav,
// cover-image) stays with the first half. Remote resources that neither half shows come from
// somewhere both share (a style sheet), so both keep them.
std::vector<std::string> HalfProperties(const std::vector<std::string>& tokens, const Features& mine,
                                        const Features& other, bool firstHalf) {
    std::vector<std::string> out;
    for (const auto& t : tokens) {
        bool keep = firstHalf;
        if (t == "scripted") keep = mine.scripted;
        else if (t == "mathml") keep = mine.mathml;
        else if (t == "svg") keep = mine.svg;
        else if (t == "switch") keep = mine.switches;
        else if (t == "remote-resources") keep = mine.remote || !other.remote;
        if (keep) out.push_back(t);
    }
    return out;
}

// The line break and indentation before `at`, to put a new line next to the one there.
std::string IndentBefore(std::string_view text, std::size_t at) {
    std::size_t lineStart = at;
    while (lineStart > 0 && (text[lineStart - 1] == ' ' || text[lineStart - 1] == '\t')) --lineStart;
    if (lineStart == 0 || text[lineStart - 1] != '\n') return std::string();
    bool crlf = lineStart >= 2 && text[lineStart - 2] == '\r';
    return std::string(crlf ? "\r\n" : "\n") + std::string(text.substr(lineStart, at - lineStart));
}

// The start tag of element `i` with its id (and an "a"'s name) left out, for the copy of an
// ancestor that the second half opens again.
std::string StartTagWithoutIds(const XhtmlPage& page, int i) {
    const auto& e = El(page, i);
    std::vector<Edit> edits;
    for (const auto& a : page.Attributes(i)) {
        if (a.name != "id" && a.name != "xml:id" && !(a.name == "name" && e.localName == "a")) continue;
        std::size_t from = a.nameStart;
        while (from > e.start && IsBlank(page.Text()[from - 1])) --from;
        edits.push_back({from - e.start, a.valueEnd + 1 - from, ""});
    }
    return ApplyEdits(std::string_view(page.Text()).substr(e.start, e.startEnd - e.start), std::move(edits));
}

std::set<std::string> IdsOf(const XhtmlPage& page) {
    std::set<std::string> out;
    for (std::size_t i = 0; i < page.Elements().size(); ++i) {
        if (!page.IdOf(static_cast<int>(i)).empty()) out.insert(page.IdOf(static_cast<int>(i)));
        if (!page.NameOf(static_cast<int>(i)).empty()) out.insert(page.NameOf(static_cast<int>(i)));
    }
    return out;
}

// A name for the second half beside the page that no file of the book has, in any case.
std::string NewPagePath(const fs::path& root, const BookLayout& layout, const std::string& pagePath) {
    std::string folder = FolderOf(pagePath);
    std::string file = pagePath.substr(folder.size());
    auto dot = file.rfind('.');
    std::string stem = dot == std::string::npos || dot == 0 ? file : file.substr(0, dot);
    std::string ext = dot == std::string::npos || dot == 0 ? std::string() : file.substr(dot);
    std::set<std::string> taken;
    for (const auto& name : ListFolder(folder.empty() ? root : root / folder)) taken.insert(Lower(folder + name));
    for (const auto& item : layout.manifest) taken.insert(Lower(item.path));
    for (int n = 2;; ++n) {
        std::string candidate = folder + stem + "-" + std::to_string(n) + ext;
        if (!taken.count(Lower(candidate))) return candidate;
    }
}

// A file to write: its new bytes, and its old ones to put back when a later step fails.
struct Pending {
    fs::path target;
    std::string bytes;
    std::optional<std::string> original;  // nothing for a new file
    fs::path temp = {};
    bool placed = false;
};

Pending Replace(fs::path target, std::string bytes, std::string original) {
    Pending p;
    p.target = std::move(target);
    p.bytes = std::move(bytes);
    p.original = std::move(original);
    return p;
}

bool WriteTemp(Pending& p) {
    p.temp = p.target;
    p.temp += ".split-" + RandomHex(6);
    std::FILE* f = std::fopen(p.temp.c_str(), "wbx");
    if (!f) return false;
    bool ok = std::fwrite(p.bytes.data(), 1, p.bytes.size(), f) == p.bytes.size();
    if (std::fclose(f) != 0) ok = false;
    return ok;
}

bool PlaceNew(const Pending& p) {
    // Never over a file that appeared meanwhile.
    if (renameat2(AT_FDCWD, p.temp.c_str(), AT_FDCWD, p.target.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    std::error_code ec;
    if (fs::exists(p.target, ec) || ec) return false;
    fs::rename(p.temp, p.target, ec);
    return !ec;
}

// Writes every file through a temporary beside it and renames them into place; when any step
// fails, what was placed is put back and the temporaries go.
bool Commit(std::vector<Pending>& files, std::string& why) {
    std::error_code ec;
    auto cleanUp = [&] {
        for (auto& p : files) {
            if (!p.temp.empty() && !p.placed) fs::remove(p.temp, ec);
        }
    };
    for (auto& p : files) {
        if (!WriteTemp(p)) {
            why = "cannot write " + p.target.string();
            cleanUp();
            return false;
        }
    }
    for (std::size_t i = 0; i < files.size(); ++i) {
        Pending& p = files[i];
        bool ok = p.original ? (fs::rename(p.temp, p.target, ec), !ec) : PlaceNew(p);
        if (ok) {
            p.placed = true;
            continue;
        }
        why = "cannot put " + p.target.string() + " in place";
        for (std::size_t j = 0; j < i; ++j) {
            if (files[j].original) SaveFile(files[j].target, *files[j].original);
            else fs::remove(files[j].target, ec);
        }
        cleanUp();
        return false;
    }
    return true;
}

}  // namespace

int SplitPage(const fs::path& unpackFolder, const BookLayout& layout, const std::string& pagePath,
              const std::string& anchorId, SplitOutcome& out, std::string* why) {
    auto fail = [&](const std::string& reason) {
        if (why) *why = reason;
        return -1;
    };
    const ManifestItem* item = nullptr;
    for (const auto& m : layout.manifest) {
        if (m.path == pagePath) {
            item = &m;
            break;
        }
    }
    if (!item) return fail(pagePath + " is no item of the book's manifest");
    if (!IsXhtmlType(item->mediaType)) return fail(pagePath + " is no XHTML page");

    std::string reason;
    auto page = XhtmlPage::Load(unpackFolder / pagePath, &reason);
    if (!page) return fail(reason);
    XhtmlPage::Anchor anchor = page->Find(anchorId);
    if (!anchor.found) return fail("no element of " + pagePath + " has the id \"" + anchorId + "\"");
    if (!anchor.splittable)
        return fail(pagePath + " cannot be cut at \"" + anchorId +
                    "\": it stands inside a table, a list or running text, or outside the body");
    int split = page->SplitPoint(anchorId);
    if (split < 0 || anchor.offset == 0)
        return fail("\"" + anchorId + "\" stands at the beginning of " + pagePath + ": there is nothing to cut");

    // The two halves, cut out of the page's text.
    const std::string text = page->Text();
    const int body = page->Body();
    std::vector<int> ancestors;  // between body and the split point, outermost first
    for (int i = ParentOf(*page, split); i != body; i = ParentOf(*page, i)) ancestors.push_back(i);
    std::reverse(ancestors.begin(), ancestors.end());
    const std::size_t cut = El(*page, split).start;
    const std::size_t bodyClose = text.rfind('<', El(*page, body).end - 1);
    std::string first = text.substr(0, cut);
    for (auto it = ancestors.rbegin(); it != ancestors.rend(); ++it) first += "</" + El(*page, *it).qname + ">";
    first.append(text, bodyClose);
    std::string second = text.substr(0, El(*page, body).startEnd);
    for (int i : ancestors) second += StartTagWithoutIds(*page, i);
    second.append(text, cut);
    page.reset();  // the halves are read anew; a large page need not be held three times
    auto firstPage = XhtmlPage::Parse(first, &reason);
    if (!firstPage) return fail("the first half of " + pagePath + " would not be well-formed: " + reason);
    auto secondPage = XhtmlPage::Parse(second, &reason);
    if (!secondPage) return fail("the second half of " + pagePath + " would not be well-formed: " + reason);

    const std::string newPath = NewPagePath(unpackFolder, layout, pagePath);
    const std::set<std::string> firstIds = IdsOf(*firstPage), secondIds = IdsOf(*secondPage);
    std::vector<std::string> moved;
    std::set<std::string> movedSet;
    for (std::size_t i = 0; i < secondPage->Elements().size(); ++i) {
        for (const std::string* id : {&secondPage->IdOf(static_cast<int>(i)), &secondPage->NameOf(static_cast<int>(i))}) {
            if (!id->empty() && !firstIds.count(*id) && movedSet.insert(*id).second) moved.push_back(*id);
        }
    }
    auto isMoved = [&](const std::string& id) { return movedSet.count(id) > 0; };
    // A reference from `docPath` to a moved id of the page now names the second half.
    auto toSecond = [&](const std::string& docPath) -> Retarget {
        return [&, docPath](const std::string& value) -> std::optional<std::string> {
            auto r = ResolveHref(docPath, value);
            if (!r || r->fragment.empty() || !isMoved(r->fragment)) return std::nullopt;
            if (r->path != pagePath && !(r->path.empty() && docPath == pagePath)) return std::nullopt;
            return RelativeHref(docPath, newPath) + "#" + RawFragment(value);
        };
    };
    auto anyHref = [](const XhtmlPage::Element&, std::string_view name) { return IsHrefAttribute(name); };

    std::vector<Edit> firstEdits, secondEdits;
    LinkEdits(*firstPage, anyHref, toSecond(pagePath), firstEdits);
    // In the second half, "#id" of an id that stayed names the first half; the page's own
    // name followed by a moved id names the second half itself.
    LinkEdits(*secondPage, anyHref, [&](const std::string& value) -> std::optional<std::string> {
        auto r = ResolveHref(pagePath, value);
        if (!r || r->fragment.empty()) return std::nullopt;
        if (r->path.empty() && firstIds.count(r->fragment) && !secondIds.count(r->fragment))
            return RelativeHref(newPath, pagePath) + "#" + RawFragment(value);
        if (r->path == pagePath && isMoved(r->fragment)) return RelativeHref(newPath, newPath) + "#" + RawFragment(value);
        return std::nullopt;
    }, secondEdits);

    std::vector<Pending> files;
    Pending created;
    created.target = unpackFolder / newPath;
    created.bytes = ApplyEdits(second, std::move(secondEdits));
    files.push_back(std::move(created));
    files.push_back(Replace(unpackFolder / pagePath, ApplyEdits(first, std::move(firstEdits)), text));

    // The other pages, the navigation document among them, and the NCX.
    std::vector<std::pair<std::string, bool>> documents;  // path, is the NCX
    std::set<std::string> seen{pagePath};
    for (const auto& m : layout.manifest) {
        if (!m.path.empty() && IsXhtmlType(m.mediaType) && seen.insert(m.path).second) documents.push_back({m.path, false});
    }
    if (!layout.navPath.empty() && seen.insert(layout.navPath).second) documents.push_back({layout.navPath, false});
    if (!layout.ncxPath.empty() && seen.insert(layout.ncxPath).second) documents.push_back({layout.ncxPath, true});
    auto ncxSource = [](const XhtmlPage::Element& e, std::string_view name) {
        return e.localName == "content" && name == "src";
    };
    for (const auto& [path, ncx] : documents) {
        if (moved.empty()) break;
        // A page the manifest names but the book lacks holds no link; one that is no XML cannot
        // be edited without damage, and a link of it into the moved part is left as it is rather
        // than refusing the book.
        if (!ncx && !Exists(unpackFolder / path)) continue;
        auto bytes = LoadFile(unpackFolder / path);
        if (!bytes) return fail("cannot read " + path);
        if (bytes->find('#') == std::string::npos) continue;  // no fragment anywhere
        auto doc = XhtmlPage::Parse(*bytes, &reason);
        if (!doc && !ncx) continue;
        if (!doc) return fail("cannot read " + path + ": " + reason);
        std::vector<Edit> edits;
        if (ncx) LinkEdits(*doc, ncxSource, toSecond(path), edits);
        else LinkEdits(*doc, anyHref, toSecond(path), edits);
        if (!edits.empty()) files.push_back(Replace(unpackFolder / path, ApplyEdits(*bytes, std::move(edits)), *bytes));
    }

    // The package document: the new item and itemref, recomputed properties, the guide.
    const std::string& opfPath = layout.packagePath;
    auto opfBytes = LoadFile(unpackFolder / opfPath);
    if (!opfBytes) return fail("cannot read " + opfPath);
    auto opf = XhtmlPage::Parse(*opfBytes, &reason);
    if (!opf) return fail("cannot read " + opfPath + ": " + reason);
    int itemElement = -1, itemrefElement = -1;
    std::set<std::string> opfIds;
    for (std::size_t i = 0; i < opf->Elements().size(); ++i) {
        int e = static_cast<int>(i);
        const auto& el = El(*opf, e);
        if (!opf->IdOf(e).empty()) opfIds.insert(opf->IdOf(e));
        if (itemElement < 0 && el.localName == "item" && ParentIs(*opf, e, "manifest") && opf->IdOf(e) == item->id)
            itemElement = e;
        if (itemrefElement < 0 && el.localName == "itemref" && ParentIs(*opf, e, "spine") &&
            opf->AttributeValue(e, "idref") == item->id)
            itemrefElement = e;
    }
    if (itemElement < 0) return fail(opfPath + " has no manifest item \"" + item->id + "\"");
    if (itemrefElement < 0) return fail("the spine of " + opfPath + " does not name \"" + item->id + "\"");
    std::string newId;
    for (int n = 2; newId.empty() || opfIds.count(newId); ++n) newId = item->id + "-" + std::to_string(n);

    std::vector<Edit> opfEdits;
    const auto& itemEl = El(*opf, itemElement);
    std::string prefix = itemEl.qname.substr(0, itemEl.qname.size() - itemEl.localName.size());
    std::vector<std::string> tokens;
    const XhtmlPage::Attribute* propertiesAttr = nullptr;
    auto itemAttrs = opf->Attributes(itemElement);
    for (const auto& a : itemAttrs) {
        if (a.name == "properties") {
            propertiesAttr = &a;
            tokens = Tokens(a.value);
        }
    }
    Features f1 = FeaturesOf(*firstPage), f2 = FeaturesOf(*secondPage);
    auto firstTokens = HalfProperties(tokens, f1, f2, true);
    auto secondTokens = HalfProperties(tokens, f2, f1, false);
    if (propertiesAttr && firstTokens != tokens) {
        if (firstTokens.empty()) {
            std::size_t from = propertiesAttr->nameStart;
            while (from > itemEl.start && IsBlank(opfBytes->at(from - 1))) --from;
            opfEdits.push_back({from, propertiesAttr->valueEnd + 1 - from, ""});
        } else {
            opfEdits.push_back({propertiesAttr->valueStart, propertiesAttr->valueEnd - propertiesAttr->valueStart,
                                Join(firstTokens)});
        }
    }
    std::string newItem = "<" + prefix + "item id=\"" + EscapeAttribute(newId, '"') + "\" href=\"" +
                          EscapeAttribute(RelativeHref(opfPath, newPath), '"') + "\" media-type=\"" +
                          EscapeAttribute(opf->AttributeValue(itemElement, "media-type"), '"') + "\"";
    if (!secondTokens.empty()) newItem += " properties=\"" + Join(secondTokens) + "\"";
    newItem += "/>";
    opfEdits.push_back({itemEl.end, 0, IndentBefore(*opfBytes, itemEl.start) + newItem});

    const auto& refEl = El(*opf, itemrefElement);
    std::string refPrefix = refEl.qname.substr(0, refEl.qname.size() - refEl.localName.size());
    std::string newRef = "<" + refPrefix + "itemref idref=\"" + EscapeAttribute(newId, '"') + "\"";
    for (const auto& a : opf->Attributes(itemrefElement)) {
        if (a.name == "linear") newRef += " linear=\"" + EscapeAttribute(a.value, '"') + "\"";
    }
    newRef += "/>";
    opfEdits.push_back({refEl.end, 0, IndentBefore(*opfBytes, refEl.start) + newRef});
    if (!moved.empty()) {
        LinkEdits(*opf, [&](const XhtmlPage::Element& e, std::string_view name) {
            return name == "href" && e.localName == "reference";
        }, toSecond(opfPath), opfEdits);
    }
    files.push_back(Replace(unpackFolder / opfPath, ApplyEdits(*opfBytes, std::move(opfEdits)), *opfBytes));

    if (!Commit(files, reason)) return fail(reason);
    out.newPath = newPath;
    out.movedIds = std::move(moved);
    return 0;
}

}  // namespace vell
