/*
 * Builds a BookLayout from an unpacked EPUB. ReadBookLayout parses the package document for
 * metadata, manifest, spine, guide and cover, then reads the NCX named by the spine or else the
 * navigation document. It turns their entries into chapters and places each chapter in its page.
 * The manifest must be read before the spine and the cover lookups, which find items by id. The
 * guide and landmarks must come before chapters are chosen, since OpeningPages drops the pages
 * they name. With no readable contents, or none landing on a spine page, the XHTML spine pages
 * become the chapters.
 */
#include "BookLayout.h"

#include <tinyxml.h>

#include <map>
#include <optional>
#include <set>

#include "BookHref.h"
#include "EpubContainer.h"
#include "TocReader.h"
#include "XhtmlPage.h"
#include "XmlFile.h"
#include "XmlNames.h"

namespace vell {
namespace {

const char kXhtmlType[] = "application/xhtml+xml";

std::string Text(const TiXmlElement* e, const std::string& encoding) {
    return XmlTextToUtf8(e ? e->GetText() : nullptr, encoding);
}

// Every text below the element, blanks collapsed: the label of a navigation link.
void CollectText(const TiXmlNode* node, std::string& out) {
    // Text is gathered raw; ReadNav converts and collapses the blanks afterwards. Only text and
    // element children are visited, so a comment inside a link adds nothing.
    for (const TiXmlNode* child = node->FirstChild(); child; child = child->NextSibling()) {
        if (const TiXmlText* text = child->ToText()) out += text->Value();
        else if (child->ToElement()) CollectText(child, out);
    }
}

// A reference resolved against the document that holds it; nothing for one that names no
// file of the book.
std::optional<ResolvedHref> Resolve(const std::string& documentPath, const char* href) {
    // A bare "#id" means the holding document itself, so its path is filled in; an href resolving
    // to neither path nor fragment, such as an empty one or "?q", names nothing.
    if (!href) return std::nullopt;
    auto resolved = ResolveHref(documentPath, href);
    if (resolved && resolved->path.empty() && !resolved->fragment.empty()) resolved->path = documentPath;
    if (resolved && resolved->path.empty()) return std::nullopt;
    return resolved;
}

// One table-of-contents entry before the chapter rules.
struct TocItem {
    std::string title;
    std::string path;
    std::string fragment;
};

bool ReadNcx(const std::string& unpackFolder, const std::string& ncxPath, std::vector<TocItem>& items,
             std::string* why) {
    TiXmlDocument doc;
    std::string reason;
    if (!LoadXmlFile(doc, unpackFolder + "/" + ncxPath, &reason)) {
        if (why) *why = "the table of contents " + ncxPath + ": " + reason;
        return false;
    }
    std::string encoding = DeclaredEncoding(doc);
    const TiXmlElement* ncx = doc.RootElement();
    const TiXmlElement* navMap = ncx ? ncx->FirstChildElement("navMap") : nullptr;
    std::vector<const TiXmlElement*> entries;
    // The entries come in the order CollectNavPoints gives them; one whose content has no usable
    // src is still kept with an empty path, and so becomes a chapter with no start.
    CollectNavPoints(navMap ? navMap->FirstChildElement("navPoint") : nullptr, "navPoint", entries);
    for (const TiXmlElement* entry : entries) {
        TocItem item;
        const TiXmlElement* label = entry->FirstChildElement("navLabel");
        item.title = Text(label ? label->FirstChildElement("text") : nullptr, encoding);
        const TiXmlElement* content = entry->FirstChildElement("content");
        if (auto target = Resolve(ncxPath, content ? content->Attribute("src") : nullptr)) {
            item.path = target->path;
            item.fragment = target->fragment;
        }
        items.push_back(std::move(item));
    }
    return true;
}

// The nav elements of the navigation document by their epub:type.
struct NavDocument {
    TiXmlDocument doc;
    const TiXmlElement* toc = nullptr;
    const TiXmlElement* landmarks = nullptr;
};

void FindNavs(const TiXmlElement* e, NavDocument& nav) {
    // An explicit stack: a hostile document may nest deeply (the guard caps it anyway).
    std::vector<const TiXmlElement*> pending{e};
    while (!pending.empty()) {
        const TiXmlElement* at = pending.back();
        pending.pop_back();
        if (LocalName(at->Value()) == "nav") {
            const char* type = AttributeOf(at, kOpsNamespace, "type");
            if (type && HasToken(type, "toc") && !nav.toc) nav.toc = at;
            if (type && HasToken(type, "landmarks") && !nav.landmarks) nav.landmarks = at;
        }
        std::vector<const TiXmlElement*> children;
        for (const TiXmlElement* c = at->FirstChildElement(); c; c = c->NextSiblingElement()) children.push_back(c);
        // Children are pushed in reverse so the first child is popped next, giving document order;
        // the first toc nav and the first landmarks nav met that way win.
        for (auto it = children.rbegin(); it != children.rend(); ++it) pending.push_back(*it);
    }
}

// The links below a nav in document order: a span without a link is passed over, its children
// are not.
void NavLinks(const TiXmlElement* nav, std::vector<const TiXmlElement*>& links) {
    std::vector<const TiXmlElement*> pending{nav};
    while (!pending.empty()) {
        const TiXmlElement* at = pending.back();
        pending.pop_back();
        if (at != nav && LocalName(at->Value()) == "a") {
            links.push_back(at);
            continue;  // a link inside a link is no entry of its own
        }
        std::vector<const TiXmlElement*> children;
        for (const TiXmlElement* c = at->FirstChildElement(); c; c = c->NextSiblingElement()) children.push_back(c);
        for (auto it = children.rbegin(); it != children.rend(); ++it) pending.push_back(*it);
    }
}

// With `items` null, as when the NCX has already given the contents, only the landmarks are
// gathered.
bool ReadNav(const std::string& unpackFolder, const std::string& navPath, std::vector<TocItem>* items,
             std::vector<PageRef>& landmarks, std::string* why) {
    NavDocument nav;
    std::string reason;
    if (!LoadXmlFile(nav.doc, unpackFolder + "/" + navPath, &reason)) {
        if (why) *why = "the navigation document " + navPath + ": " + reason;
        return false;
    }
    if (nav.doc.RootElement()) FindNavs(nav.doc.RootElement(), nav);
    std::string encoding = DeclaredEncoding(nav.doc);
    if (items && nav.toc) {
        std::vector<const TiXmlElement*> links;
        NavLinks(nav.toc, links);
        for (const TiXmlElement* a : links) {
            TocItem item;
            std::string label;
            CollectText(a, label);
            // The label is converted as a whole after collection, so text split over nested
            // elements joins into one title with single blanks.
            item.title = CollapseBlanks(XmlTextToUtf8(label.c_str(), encoding));
            if (auto target = Resolve(navPath, a->Attribute("href"))) {
                item.path = target->path;
                item.fragment = target->fragment;
            }
            items->push_back(std::move(item));
        }
    }
    if (nav.landmarks) {
        std::vector<const TiXmlElement*> links;
        NavLinks(nav.landmarks, links);
        for (const TiXmlElement* a : links) {
            const char* type = AttributeOf(a, kOpsNamespace, "type");
            auto target = Resolve(navPath, a->Attribute("href"));
            // A landmark needs both an epub:type and a link into the book; others are dropped.
            if (type && target) landmarks.push_back(PageRef{type, target->path, target->fragment});
        }
    }
    return true;
}

void ChooseChapters(BookLayout& book, const std::vector<TocItem>& items) {
    const std::set<std::string> opening = book.OpeningPages();
    const TocItem* lastKept = nullptr;
    for (const TocItem& item : items) {
        // Opening pages are dropped whatever their fragment, so an entry for the cover or the
        // contents page itself never becomes a chapter.
        if (!item.path.empty() && opening.count(item.path)) continue;
        // Deeper into the page of the entry kept just before: a section of that chapter.
        if (lastKept && !lastKept->path.empty() && item.path == lastKept->path &&
            (lastKept->fragment.empty() || item.fragment == lastKept->fragment))
            continue;
        // Skipped entries do not move lastKept, so each following section is compared with the
        // chapter entry. After "c1.xhtml", both "c1.xhtml#s1" and "c1.xhtml#s2" are passed over.
        // After "c1.xhtml#a", an entry "c1.xhtml#b" is a chapter of its own.
        lastKept = &item;
        Chapter chapter;
        chapter.title = item.title;
        chapter.path = item.path;
        chapter.fragment = item.fragment;
        book.chapters.push_back(std::move(chapter));
    }
}

// Where each chapter starts: its page's place in the spine and its anchor's place in the page.
// Each page is parsed once, for all its chapters, and let go before the next one.
void PlaceChapters(BookLayout& book, const std::string& unpackFolder) {
    // Chapters without a fragment need no parsing and keep offset 0 and splittable true from
    // Chapter's defaults; grouping by path loads a page with several anchored chapters once.
    std::map<std::string, std::vector<Chapter*>> byPage;
    for (Chapter& chapter : book.chapters) {
        chapter.page = book.PageIndex(chapter.path);
        if (chapter.page >= 0 && !chapter.fragment.empty()) byPage[chapter.path].push_back(&chapter);
    }
    for (auto& [path, chapters] : byPage) {
        auto page = XhtmlPage::Load(unpackFolder + "/" + path);
        if (!page) continue;  // unreadable: its chapters are taken as starting with the page
        for (Chapter* chapter : chapters) {
            XhtmlPage::Anchor anchor = page->Find(chapter->fragment);
            if (!anchor.found) continue;
            chapter->offset = anchor.offset;
            // A start at offset 0 is splittable in any case, so only a later anchor takes the
            // page's own verdict.
            chapter->splittable = anchor.offset == 0 || anchor.splittable;
        }
    }
}

// One chapter per XHTML spine page, for a book with no table of contents.
void ChaptersFromSpine(BookLayout& book, const std::string& unpackFolder) {
    const std::set<std::string> opening = book.OpeningPages();
    for (const std::string& path : book.pages) {
        if (opening.count(path)) continue;
        Chapter chapter;
        chapter.path = path;
        if (auto page = XhtmlPage::Load(unpackFolder + "/" + path)) chapter.title = page->Title();
        // An untitled page is numbered by its place among the chapters kept so far, so the numbers
        // stay consecutive when opening pages are skipped.
        if (chapter.title.empty()) chapter.title = "第 " + std::to_string(book.chapters.size() + 1) + " 页";
        book.chapters.push_back(std::move(chapter));
    }
}

}  // namespace

std::set<std::string> BookLayout::OpeningPages() const {
    std::set<std::string> out;
    for (const auto& ref : guide)
        if (ref.type == "cover" || ref.type == "title-page" || ref.type == "toc") out.insert(ref.path);
    for (const auto& ref : landmarks)
        if (HasToken(ref.type, "cover") || HasToken(ref.type, "titlepage") || HasToken(ref.type, "toc"))
            out.insert(ref.path);
    return out;
}

int BookLayout::PageIndex(const std::string& path) const {
    for (std::size_t i = 0; i < pages.size(); ++i)
        if (pages[i] == path) return static_cast<int>(i);
    return -1;
}

const ManifestItem* BookLayout::ItemById(const std::string& id) const {
    for (const auto& item : manifest)
        if (item.id == id) return &item;
    return nullptr;
}

const ManifestItem* BookLayout::ItemByPath(const std::string& path) const {
    // Items whose href left the book have empty paths and are skipped, so an empty `path` finds
    // nothing.
    for (const auto& item : manifest)
        if (!item.path.empty() && item.path == path) return &item;
    return nullptr;
}

int ReadBookLayout(const std::string& unpackFolder, const std::string& rootfilePath, BookLayout& out,
                   std::string* why, bool requireToc) {
    auto fail = [why](std::string reason) {
        if (why) *why = std::move(reason);
        return -1;
    };
    // The record is reset first, so after a failure it holds only what was read up to that point.
    out = BookLayout();
    out.rootfilePath = rootfilePath;
    std::string normalized = rootfilePath;
    for (char& c : normalized) {
        if (c == '\\') c = '/';
    }
    // Resolving against an empty document path makes the full-path relative to the top of the book
    // and rejects absolute or escaping ones; PathInside then checks it against the unpack folder.
    auto package = ResolveHref("", normalized);
    if (rootfilePath.empty() || !package || package->path.empty() || !PathInside(unpackFolder, package->path))
        return fail("no package document inside the book");
    // The full-path is a path, not a URL: "%" and "#" stand for themselves.
    out.packagePath = normalized.find_first_of("%#?") == std::string::npos ? package->path : normalized;
    out.packageFolder = FolderOf(out.packagePath);

    TiXmlDocument doc;
    std::string reason;
    if (!LoadXmlFile(doc, unpackFolder + "/" + out.packagePath, &reason))
        return fail("the package document " + out.packagePath + ": " + reason);
    const std::string encoding = DeclaredEncoding(doc);
    const TiXmlElement* root = doc.RootElement();
    if (!root || !IsElement(root, kOpfNamespace, "package")) return fail("the package document has no package element");
    if (const char* version = root->Attribute("version")) out.version = version;

    const TiXmlElement* metadata = FirstChildOf(root, kOpfNamespace, "metadata");
    out.title = Text(FirstChildOf(metadata, kDcNamespace, "title"), encoding);
    out.author = Text(FirstChildOf(metadata, kDcNamespace, "creator"), encoding);
    out.description = Text(FirstChildOf(metadata, kDcNamespace, "description"), encoding);

    for (const TiXmlElement* item = FirstChildOf(FirstChildOf(root, kOpfNamespace, "manifest"), kOpfNamespace, "item");
         item; item = NextSiblingOf(item, kOpfNamespace, "item")) {
        ManifestItem entry;
        auto attr = [item](const char* name) { return std::string(item->Attribute(name) ? item->Attribute(name) : ""); };
        entry.id = attr("id");
        entry.href = attr("href");
        entry.mediaType = attr("media-type");
        entry.properties = attr("properties");
        // An href that is absolute or leaves the book keeps an empty path, which the lookups below
        // test for.
        if (auto target = ResolveHref(out.packagePath, entry.href)) entry.path = target->path;
        out.manifest.push_back(std::move(entry));
    }

    const TiXmlElement* spine = FirstChildOf(root, kOpfNamespace, "spine");
    std::set<std::string> listed;
    for (const TiXmlElement* ref = FirstChildOf(spine, kOpfNamespace, "itemref"); ref;
         ref = NextSiblingOf(ref, kOpfNamespace, "itemref")) {
        const char* idref = ref->Attribute("idref");
        const ManifestItem* item = idref ? out.ItemById(idref) : nullptr;
        if (!item) continue;
        SpineRef entry;
        entry.idref = idref;
        entry.path = item->path;
        entry.xhtml = item->mediaType == kXhtmlType && !item->path.empty();
        if (const char* linear = ref->Attribute("linear")) entry.linearText = linear;
        // Only the exact text "no" makes an itemref non-linear; any other value, or none, counts
        // as linear.
        entry.linear = entry.linearText != "no";
        // A page listed twice in the spine appears once in pages, at its first place, while spine
        // keeps both itemrefs.
        if (entry.xhtml && listed.insert(entry.path).second) out.pages.push_back(entry.path);
        out.spine.push_back(std::move(entry));
    }

    for (const TiXmlElement* ref = FirstChildOf(FirstChildOf(root, kOpfNamespace, "guide"), kOpfNamespace, "reference");
         ref; ref = NextSiblingOf(ref, kOpfNamespace, "reference")) {
        // A guide reference whose href names no file of the book is dropped; a missing type is
        // kept as an empty one.
        auto target = Resolve(out.packagePath, ref->Attribute("href"));
        if (target) out.guide.push_back(PageRef{ref->Attribute("type") ? ref->Attribute("type") : "", target->path,
                                                target->fragment});
    }

    // The cover image: by the id the reader apps know, else as EPUB 2 and EPUB 3 declare it.
    if (const ManifestItem* item = out.ItemById("cover-image")) {
        out.coverSource = CoverSource::ManifestId;
        out.coverImagePath = item->path;
    }
    // Each later declaration is consulted only while no earlier one matched: the "cover-image" id
    // first, then the first meta whose content names an item with a path, then the first item with
    // the cover-image property.
    if (out.coverSource == CoverSource::None) {
        for (const TiXmlElement* meta = FirstChildOf(metadata, kOpfNamespace, "meta"); meta;
             meta = NextSiblingOf(meta, kOpfNamespace, "meta")) {
            const char* name = meta->Attribute("name");
            const char* content = meta->Attribute("content");
            const ManifestItem* item = name && content && std::string(name) == "cover" ? out.ItemById(content) : nullptr;
            if (item && !item->path.empty()) {
                out.coverSource = CoverSource::MetaCover;
                out.coverImagePath = item->path;
                break;
            }
        }
    }
    if (out.coverSource == CoverSource::None) {
        for (const auto& item : out.manifest) {
            if (HasToken(item.properties, "cover-image") && !item.path.empty()) {
                out.coverSource = CoverSource::Properties;
                out.coverImagePath = item.path;
                break;
            }
        }
    }

    const char* tocId = spine ? spine->Attribute("toc") : nullptr;
    // The spine's toc attribute names the NCX by manifest id; the navigation document is the first
    // item whose properties list "nav".
    if (const ManifestItem* ncx = tocId ? out.ItemById(tocId) : nullptr) out.ncxPath = ncx->path;
    for (const auto& item : out.manifest) {
        if (HasToken(item.properties, "nav") && !item.path.empty()) {
            out.navPath = item.path;
            break;
        }
    }

    std::vector<TocItem> items;
    std::string tocWhy;
    bool haveToc = false;
    if (!out.ncxPath.empty()) {
        haveToc = ReadNcx(unpackFolder, out.ncxPath, items, &tocWhy);
        if (haveToc) out.toc = TocKind::Ncx;
        else items.clear();
    }
    if (!out.navPath.empty()) {
        // Landmarks are read in either case; the entries and the reason only while the NCX has not
        // given the contents, so a failing nav's reason replaces the NCX's.
        bool navRead = ReadNav(unpackFolder, out.navPath, haveToc ? nullptr : &items, out.landmarks, haveToc ? nullptr : &tocWhy);
        if (!haveToc && navRead) {
            haveToc = true;
            out.toc = TocKind::Nav;
        }
    }
    // A table of contents that is named but cannot be read makes the book damaged, unless
    // the other kind stands in for it.
    if (!haveToc && !out.ncxPath.empty() && requireToc) return fail(tocWhy.empty() ? "the table of contents cannot be read" : tocWhy);
    for (const auto& ref : out.guide)
        if (ref.type == "cover" && out.coverPagePath.empty()) out.coverPagePath = ref.path;
    for (const auto& ref : out.landmarks)
        if (HasToken(ref.type, "cover") && out.coverPagePath.empty()) out.coverPagePath = ref.path;

    if (haveToc) {
        ChooseChapters(out, items);
        PlaceChapters(out, unpackFolder);
    }
    // Contents that name no page of the book (empty, or pointing at files that are not there)
    // would leave nothing to choose: the pages stand in for them.
    bool anyStart = false;
    for (const auto& chapter : out.chapters) anyStart = anyStart || chapter.page >= 0;
    // With an empty spine the contents are kept even if none of them starts anywhere, since the
    // spine could give no chapters either.
    if (!haveToc || (!anyStart && !out.pages.empty())) {
        out.toc = TocKind::Spine;
        out.chapters.clear();
        ChaptersFromSpine(out, unpackFolder);
        // Spine chapters carry no fragment, so this pass only sets each chapter's page index.
        PlaceChapters(out, unpackFolder);
    }
    return 0;
}

}  // namespace vell
