/*
 * Builds the text of an OPF package document and an NCX table of contents from strings a test
 * supplies. MakeOpf joins the declaration, metadata, manifest, spine and guide of OpfParts in that
 * order inside one package element. MakeNcx writes a flat list of entries as navPoints nested by
 * each entry's depth.
 */
#pragma once
// Small unpacked books for the reader tests: package documents and NCX files made from parts.
#include <string>
#include <vector>

namespace vell::test {

struct OpfParts {
    std::string metadata =
        "<dc:title>Title</dc:title><dc:creator>Author</dc:creator>"
        "<dc:description>About</dc:description>";
    std::string manifest = "<item id=\"ncx\" href=\"toc.ncx\" media-type=\"application/x-dtbncx+xml\"/>";
    std::string spine = "<spine toc=\"ncx\"><itemref idref=\"ch1\"/></spine>";
    std::string guide;  // the whole guide element, or nothing
    std::string declaration = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";
};

inline std::string MakeOpf(const OpfParts& p) {
    return p.declaration +
           "\n<package xmlns=\"http://www.idpf.org/2007/opf\" version=\"2.0\" unique-identifier=\"id\">\n"
           "<metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\">" +
           p.metadata + "</metadata>\n<manifest>" + p.manifest + "</manifest>\n" + p.spine + "\n" + p.guide +
           "</package>\n";
}

struct NavEntry {
    std::string src;  // "-" for an entry without a content element
    std::string title;
    int depth = 0;  // 0 for top-level entries
};

inline std::string MakeNcx(const std::vector<NavEntry>& points,
                           const std::string& declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>") {
    std::string out = declaration +
                      "\n<ncx xmlns=\"http://www.daisy.org/z3986/2005/ncx/\" version=\"2005-1\">"
                      "<head/><docTitle><text>T</text></docTitle><navMap>\n";
    int open = 0;  // navPoints open at the current depth
    // Starting below every depth means the first entry closes nothing.
    int depth = -1;
    for (std::size_t i = 0; i < points.size(); ++i) {
        const NavEntry& p = points[i];
        // Closes each open navPoint at the new entry's depth or deeper, so the entry becomes a
        // child of the one left open; depths 0, 1, 0 nest n1 in n0, then close both before n2.
        while (depth >= p.depth) {
            out += "</navPoint>\n";
            --depth;
            --open;
        }
        // The id comes from the entry's index; title and src go in unescaped.
        out += "<navPoint id=\"n" + std::to_string(i) + "\"><navLabel><text>" + p.title + "</text></navLabel>";
        if (p.src != "-") out += "<content src=\"" + p.src + "\"/>";
        depth = p.depth;
        ++open;
    }
    while (open-- > 0) out += "</navPoint>\n";
    return out + "</navMap></ncx>\n";
}

}  // namespace vell::test
