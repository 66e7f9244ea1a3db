#pragma once
// Unpacked books of the shapes other tools make (EPUB 3 with a navigation document, prefixed
// package elements, several chapters in one page), written file by file into a folder.
#include <map>
#include <string>

#include "support/platform/TempDir.h"

namespace vell::test {

// Files of a book by their path inside it; the container names `opfPath`.
struct LooseBook {
    std::string opfPath = "OEBPS/content.opf";
    std::map<std::string, std::string> files;
};

inline void WriteLooseBook(const std::filesystem::path& folder, const LooseBook& book) {
    WriteFile(folder / "mimetype", "application/epub+zip");
    WriteFile(folder / "META-INF/container.xml",
              "<?xml version=\"1.0\"?>\n<container version=\"1.0\" "
              "xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\"><rootfiles><rootfile full-path=\"" +
                  book.opfPath + "\" media-type=\"application/oebps-package+xml\"/></rootfiles></container>\n");
    for (const auto& [path, text] : book.files) WriteFile(folder / path, text);
}

// An EPUB 3 package document with the given manifest items and spine itemrefs.
inline std::string Opf3(const std::string& manifest, const std::string& spine, const std::string& extra = "",
                        const std::string& metadata = "<dc:title>Nav Book</dc:title><dc:creator>Ann</dc:creator>") {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<package xmlns=\"http://www.idpf.org/2007/opf\" "
           "version=\"3.0\" "
           "unique-identifier=\"id\"><metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:identifier id=\"id\">x"
           "</dc:identifier>" +
           metadata + "</metadata><manifest>" + manifest + "</manifest><spine>" + spine + "</spine>" + extra +
           "</package>\n";
}

inline std::string Item(const std::string& id, const std::string& href,
                        const std::string& type = "application/xhtml+xml", const std::string& properties = "") {
    return "<item id=\"" + id + "\" href=\"" + href + "\" media-type=\"" + type + "\"" +
           (properties.empty() ? "" : " properties=\"" + properties + "\"") + "/>";
}

inline std::string Ref(const std::string& idref) { return "<itemref idref=\"" + idref + "\"/>"; }

// An XHTML page with the given body.
inline std::string Page(const std::string& body, const std::string& title = "") {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!DOCTYPE html>\n<html xmlns=\"http://www.w3.org/1999/xhtml\" "
           "xmlns:epub=\"http://www.idpf.org/2007/ops\"><head><title>" +
           title + "</title></head><body>" + body + "</body></html>\n";
}

// A navigation document whose toc nav holds `toc` (the ol) and, when given, landmarks.
inline std::string Nav(const std::string& toc, const std::string& landmarks = "") {
    return Page("<nav epub:type=\"toc\" id=\"toc\">" + toc + "</nav>" +
                (landmarks.empty() ? "" : "<nav epub:type=\"landmarks\"><ol>" + landmarks + "</ol></nav>"));
}

}  // namespace vell::test
