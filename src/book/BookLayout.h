#pragma once
// What a book is made of, as read from its package document, its table of contents (the NCX,
// else the EPUB 3 navigation document, else the spine) and the pages the chapters start in.
// The book list, the chapter window, the lock and the command line all read this one record,
// so that what the publisher is shown is what the lock protects.
#include <cstddef>
#include <set>
#include <string>
#include <vector>

namespace vell {

// Where the chapter list came from.
enum class TocKind { Ncx, Nav, Spine };

// How the book declares its cover image.
enum class CoverSource {
    None,        // not at all (the repair then adds one)
    ManifestId,  // the manifest item with id "cover-image"
    MetaCover,   // <meta name="cover" content="ID">
    Properties,  // the manifest item with properties="cover-image"
};

struct ManifestItem {
    std::string id;
    std::string href;        // as written
    std::string path;        // inside the book; empty when the href leaves the book
    std::string mediaType;
    std::string properties;  // as written, blank-separated
};

struct SpineRef {
    std::string idref;
    std::string path;   // the item's path inside the book
    bool xhtml = false; // media type application/xhtml+xml
    bool linear = true;
    std::string linearText;  // the linear attribute as written, empty when absent
};

// A guide reference or a landmark of the navigation document.
struct PageRef {
    std::string type;      // guide type, or the landmark's epub:type
    std::string path;      // inside the book
    std::string fragment;  // decoded, without '#'
};

struct Chapter {
    std::string title;
    std::string path;      // the page, inside the book
    std::string fragment;  // decoded, without '#'; empty for the page's beginning
    // Index into BookLayout::pages of the chapter's page; -1 when the page is no XHTML spine
    // page, and the chapter then has no start.
    int page = -1;
    // Where the chapter starts in that page: the byte offset of its split point, 0 for the
    // page's beginning (no fragment, an unknown id, or nothing before it in the body).
    std::size_t offset = 0;
    // Whether the page can be split at this start (always true at the page's beginning).
    bool splittable = true;
};

struct BookLayout {
    std::string rootfilePath;   // as written in META-INF/container.xml
    std::string packagePath;    // the package document, inside the book
    std::string packageFolder;  // its folder with a trailing "/", or ""
    std::string version;        // the package's version attribute ("2.0", "3.0", ...)
    std::string title, author, description;  // UTF-8

    std::vector<ManifestItem> manifest;
    std::vector<SpineRef> spine;     // every itemref that names a manifest item, in order
    std::vector<std::string> pages;  // the distinct XHTML spine pages, in first-spine order
    std::vector<PageRef> guide;
    std::vector<PageRef> landmarks;
    std::string ncxPath;  // inside the book; empty when the book has none
    std::string navPath;  // the EPUB 3 navigation document; empty when none

    TocKind toc = TocKind::Ncx;
    std::vector<Chapter> chapters;

    CoverSource coverSource = CoverSource::None;
    std::string coverImagePath;  // inside the book; empty when none is declared
    std::string coverPagePath;   // the page of guide type or landmark "cover"; empty when none
    // The book declared no cover of its own: the book information task gave it the default one
    // (declared then by the id "cover-image").
    bool coverAdded = false;

    bool IsEpub3() const { return !version.empty() && version[0] >= '3'; }
    // The cover, title and contents pages the guide and the landmarks name: a reader opens the
    // book with them rather than reads them, so they are no chapters.
    std::set<std::string> OpeningPages() const;
    // The index of a path in pages, or -1.
    int PageIndex(const std::string& path) const;
    const ManifestItem* ItemById(const std::string& id) const;
    const ManifestItem* ItemByPath(const std::string& path) const;
};

// Reads the book unpacked in `unpackFolder` whose package document is `rootfilePath`.
// 0, or -1 with the reason in *why when the package document cannot be read, or when
// `requireToc` is set and the NCX the spine names cannot be read and no navigation document
// stands in for it. Otherwise a book without a readable table of contents gets one chapter per
// XHTML spine page.
int ReadBookLayout(const std::string& unpackFolder, const std::string& rootfilePath, BookLayout& out,
                   std::string* why = nullptr, bool requireToc = true);

}  // namespace vell
