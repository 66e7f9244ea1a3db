#include "ProtectionPlan.h"

#include <algorithm>
#include <set>
#include <utility>


namespace vell {
namespace {

using Start = std::pair<int, std::size_t>;  // page index, offset in the page

// Pages a reader needs to open the book: they stay free wherever they stand.
std::set<std::string> OpeningPages(const BookLayout& book) {
    std::set<std::string> pages = book.OpeningPages();
    for (const std::string* page : {&book.navPath, &book.ncxPath, &book.coverPagePath})
        if (!page->empty()) pages.insert(*page);
    return pages;
}

}  // namespace

ProtectionPlan PlanProtection(const BookLayout& book, int freeChapters) {
    ProtectionPlan plan;
    const int n = static_cast<int>(book.chapters.size());
    const int k = std::clamp(freeChapters, 0, n);
    plan.freeChosen = std::max(freeChapters, 0);
    plan.noXhtmlPage = book.pages.empty();

    auto startOf = [&](int chapter) { return Start{book.chapters[chapter].page, book.chapters[chapter].offset}; };
    auto hasStart = [&](int chapter) { return book.chapters[chapter].page >= 0; };

    // The boundary: the earliest start after k that comes after every chosen chapter's start.
    bool anyChosen = false;
    Start latestChosen{0, 0};
    for (int c = 0; c < k; ++c) {
        if (!hasStart(c)) continue;
        if (!anyChosen || startOf(c) > latestChosen) latestChosen = startOf(c);
        anyChosen = true;
    }
    int boundaryChapter = -1;
    for (int c = k; c < n; ++c) {
        if (!hasStart(c) || (anyChosen && !(startOf(c) > latestChosen))) continue;
        if (boundaryChapter < 0 || startOf(c) < startOf(boundaryChapter)) boundaryChapter = c;
    }
    Start boundary{static_cast<int>(book.pages.size()), 0};
    if (boundaryChapter >= 0) {
        const Chapter& at = book.chapters[boundaryChapter];
        boundary = startOf(boundaryChapter);
        if (at.offset > 0 && at.splittable) {
            plan.splitPage = book.pages[at.page];
            plan.splitAnchor = at.fragment;
        } else if (at.offset > 0) {
            // The page cannot be cut there: it stays free as a whole.
            boundary = Start{at.page + 1, 0};
        }
    }
    plan.hasBoundary = boundary.first < static_cast<int>(book.pages.size()) || !plan.splitPage.empty();
    if (plan.hasBoundary) {
        plan.boundaryPage = boundary.first;
        plan.boundaryOffset = boundary.second;
    }

    for (int c = k; c < n; ++c) {
        if (!hasStart(c)) continue;
        if (!plan.hasBoundary || startOf(c) < boundary) plan.readableUnchosen.push_back(c);
    }
    // A choice of every chapter, or none to choose, is met by definition.
    if (!plan.readableUnchosen.empty()) plan.unseparable = plan.readableUnchosen.front() + 1;
    plan.readableChapters = k + static_cast<int>(plan.readableUnchosen.size());

    // Opening pages stay free unless a sold chapter starts inside them.
    std::set<std::string> keepFree = OpeningPages(book);
    for (int c = k; c < n; ++c)
        if (hasStart(c) && !(plan.hasBoundary && startOf(c) < boundary)) keepFree.erase(book.chapters[c].path);
    for (int i = 0; i < static_cast<int>(book.pages.size()); ++i) {
        PlannedFile file;
        file.path = book.pages[i];
        file.encrypted = plan.hasBoundary && !keepFree.count(file.path) &&
                         (i > boundary.first || (i == boundary.first && boundary.second == 0));
        if (file.encrypted) ++plan.encryptedFiles;
        plan.files.push_back(std::move(file));
    }
    if (!plan.splitPage.empty()) ++plan.encryptedFiles;  // the second half of the split page
    return plan;
}

}  // namespace vell
