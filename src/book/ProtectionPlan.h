#pragma once
// What a lock with k free chapters will leave readable and what it will encrypt, worked out
// from the book's layout alone (no file is read), so that the chapter window, the questions
// before the lock, the command line and the lock itself agree.
#include <cstddef>
#include <string>
#include <vector>

#include "BookLayout.h"

namespace vell {

struct PlannedFile {
    std::string path;  // an XHTML spine page, inside the book
    bool encrypted = false;
};

struct ProtectionPlan {
    int freeChosen = 0;  // k, at least 0
    // Where encryption begins: pages[boundaryPage] from boundaryOffset on. No boundary: nothing
    // is encrypted.
    bool hasBoundary = false;
    int boundaryPage = -1;
    std::size_t boundaryOffset = 0;
    // Set when the boundary lies inside a page that the lock splits there.
    std::string splitPage;
    std::string splitAnchor;
    // Chapters after the k chosen (0-based indexes into BookLayout::chapters) that stay readable:
    // they start before the boundary (an out-of-order table of contents) or in a page that
    // cannot be split at the boundary.
    std::vector<int> readableUnchosen;
    // The first chapter (1-based) after the chosen ones that cannot be separated from them,
    // 0 when every chosen boundary can be met.
    int unseparable = 0;
    // How many chapters a reader can read without buying: k plus readableUnchosen.
    int readableChapters = 0;
    // Every XHTML spine page once, in spine order, as the rights file lists them (before a split).
    std::vector<PlannedFile> files;
    int encryptedFiles = 0;
    // The book has no XHTML spine page at all (a comic of images).
    bool noXhtmlPage = false;
};

ProtectionPlan PlanProtection(const BookLayout& layout, int freeChapters);

}  // namespace vell
