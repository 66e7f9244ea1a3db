#pragma once
// Cuts one XHTML page of an unpacked book in two at a chapter anchor, so that the chapters
// before it can stay free and those after it be encrypted, and points every reference to an
// id that moved at the new second file.
#include <filesystem>
#include <string>
#include <vector>

#include "BookLayout.h"

namespace vell {

struct SplitOutcome {
    std::string newPath;                // the second half, inside the book
    std::vector<std::string> movedIds;  // the ids now found in the second half
};

// Splits the page `pagePath` (inside the book, an XHTML spine page of `layout`) at the split
// point of the anchor `anchorId` (see XhtmlPage::Anchor), in the unpack folder:
// - the first half, written over the page, keeps everything before the split point; the second
//   half, a new file in the same folder whose name collides with no other file of the book
//   regardless of case, holds the split point and everything after it; each half repeats the
//   XML declaration, doctype, html element with its namespaces, the whole head, body with its
//   attributes, and the ancestors of the split point (their ids only in the first half);
// - the package document gains a manifest item for the second half (same media type,
//   properties recomputed for each half) and a spine itemref right after the page's first
//   itemref with the same linear attribute; the rest of the package document stays byte for byte;
// - every reference to a moved id is rewritten to the new file: in every XHTML page of the
//   manifest (same-page "#id" links in both halves included), the NCX (navPoints, pageList),
//   the navigation document (toc, landmarks, page-list) and the guide.
// 0, or -1 with the book left as it was and the reason in *why (the anchor cannot be found or
// split, a file cannot be read or written).
int SplitPage(const std::filesystem::path& unpackFolder, const BookLayout& layout, const std::string& pagePath,
              const std::string& anchorId, SplitOutcome& out, std::string* why = nullptr);

}  // namespace vell
