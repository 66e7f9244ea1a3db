// What a lock with k free chapters leaves readable, from layouts made by hand.
#include "book/ProtectionPlan.h"

#include <gtest/gtest.h>

using namespace vell;

namespace {

// Builds a chapter at a page index. A non-zero offset with no fragment gets "a" plus the offset,
// so At(1, 100) has fragment "a100". Offset 0 keeps the fragment empty, as for a chapter that
// starts its page.
Chapter At(int page, std::size_t offset = 0, bool splittable = true, std::string fragment = "") {
    Chapter c;
    c.title = "c";
    c.page = page;
    c.offset = offset;
    c.splittable = splittable;
    c.fragment = fragment.empty() && offset > 0 ? "a" + std::to_string(offset) : fragment;
    return c;
}

// Fills each chapter's path from its page index, so every non-negative index must lie inside
// pages. A negative index leaves the path unset.
BookLayout Layout(std::vector<std::string> pages, std::vector<Chapter> chapters) {
    BookLayout b;
    b.pages = std::move(pages);
    for (auto& c : chapters)
        if (c.page >= 0) c.path = b.pages[c.page];
    b.chapters = std::move(chapters);
    return b;
}

// The paths of the encrypted files, in the plan's order.
std::vector<std::string> Encrypted(const ProtectionPlan& plan) {
    std::vector<std::string> out;
    for (const auto& f : plan.files)
        if (f.encrypted) out.push_back(f.path);
    return out;
}

}  // namespace

// Traces of the expected results follow. In shared with k = 1, all three chapters are in "all", so
// that page is split at the second chapter and no whole file is encrypted. In table, the chosen
// chapter's page "tables" cannot be split, so it stays free, and chapter 1 is readable though not
// chosen. In outOfOrder, chapter 1 sits on page "b", before the boundary page "a", so it is
// readable too. In chapterInTitlePage with k = 0, a chapter starts inside the title page, so that
// page is encrypted.
TEST(PlanProtection, WhatIsFreeIsWhatThePublisherChose) {
    BookLayout usual = Layout({"cover", "c1", "c2", "c3"}, {At(1), At(2), At(3)});
    usual.guide.push_back({"cover", "cover", ""});
    usual.coverPagePath = "cover";
    BookLayout shared = Layout({"front", "all"}, {At(1), At(1, 100), At(1, 200)});
    BookLayout table = Layout({"front", "tables", "next"}, {At(1), At(1, 100, false), At(2)});
    BookLayout outOfOrder = Layout({"front", "b", "a", "c"}, {At(2), At(1), At(3)});
    BookLayout lateNav = Layout({"c1", "c2", "nav"}, {At(0), At(1)});
    lateNav.navPath = "nav";
    BookLayout guidePages = Layout({"c1", "c2", "contents", "index"}, {At(0), At(1)});
    guidePages.guide = {{"toc", "contents", ""}, {"index", "index", ""}};
    BookLayout chapterInTitlePage = Layout({"title", "c2"}, {At(0), At(0, 50), At(1)});
    chapterInTitlePage.guide = {{"title-page", "title", ""}};

    struct Case {
        const char* name;
        const BookLayout& book;
        int k;
        std::vector<std::string> encrypted;
        std::string splitPage;
        std::vector<int> readableUnchosen;
        int unseparable;
        int readable;
    };
    const Case cases[] = {
        {"k = 0: from the first chapter on", usual, 0, {"c1", "c2", "c3"}, "", {}, 0, 0},
        {"one chapter per page", usual, 1, {"c2", "c3"}, "", {}, 0, 1},
        {"every chapter chosen", usual, 3, {}, "", {}, 0, 3},
        {"more than there are", usual, 9, {}, "", {}, 0, 3},
        {"a shared page is split at the next chapter", shared, 1, {}, "all", {}, 0, 1},
        {"k = 0 in a shared page: front matter stays free", shared, 0, {"all"}, "", {}, 0, 0},
        {"an unsplittable page stays free as a whole", table, 1, {"next"}, "", {1}, 2, 2},
        {"an out-of-order chapter before the boundary is readable", outOfOrder, 1, {"c"}, "", {1}, 2, 2},
        {"the navigation document stays free wherever it stands", lateNav, 1, {"c2"}, "", {}, 0, 1},
        {"a contents page stays free, an index goes by position", guidePages, 1, {"c2", "index"}, "", {}, 0, 1},
        {"a title page in which a sold chapter starts is no longer kept free", chapterInTitlePage, 0,
         {"title", "c2"}, "", {}, 0, 0},
    };
    for (const auto& c : cases) {
        ProtectionPlan plan = PlanProtection(c.book, c.k);
        EXPECT_EQ(Encrypted(plan), c.encrypted) << c.name;
        EXPECT_EQ(plan.splitPage, c.splitPage) << c.name;
        EXPECT_EQ(plan.readableUnchosen, c.readableUnchosen) << c.name;
        EXPECT_EQ(plan.unseparable, c.unseparable) << c.name;
        EXPECT_EQ(plan.readableChapters, c.readable) << c.name;
        // Whole encrypted files plus one for the split page's sold half. For shared with k = 1
        // that is 0 + 1 = 1.
        int expectedFiles = static_cast<int>(c.encrypted.size()) + (c.splitPage.empty() ? 0 : 1);
        EXPECT_EQ(plan.encryptedFiles, expectedFiles) << c.name;
    }
}

// The anchor is the fragment of chapter k, counting from 0. k = 1 gives "two" at offset 100 on
// page 0, and k = 2 gives "three".
TEST(PlanProtection, SplitsAtTheAnchorOfTheFirstSoldChapter) {
    BookLayout shared = Layout({"all"}, {At(0), At(0, 100, true, "two"), At(0, 200, true, "three")});
    ProtectionPlan plan = PlanProtection(shared, 1);
    EXPECT_EQ(plan.splitPage, "all");
    EXPECT_EQ(plan.splitAnchor, "two");
    EXPECT_EQ(plan.boundaryPage, 0);
    EXPECT_EQ(plan.boundaryOffset, 100u);
    plan = PlanProtection(shared, 2);
    EXPECT_EQ(plan.splitAnchor, "three");
}

TEST(PlanProtection, BooksWithNothingToEncrypt) {
    // With no pages at all, the plan reports that there is no XHTML page, nothing to encrypt and
    // no boundary.
    BookLayout comic = Layout({}, {});
    comic.chapters.push_back(Chapter{});  // a chapter in an image page: no start
    ProtectionPlan plan = PlanProtection(comic, 0);
    EXPECT_TRUE(plan.noXhtmlPage);
    EXPECT_EQ(plan.encryptedFiles, 0);
    EXPECT_FALSE(plan.hasBoundary);

    // Chapters 1 and 2 cannot be split from the only page. Nothing is encrypted, both are counted
    // as unseparable, and all three chapters stay readable.
    BookLayout onePage = Layout({"all"}, {At(0), At(0, 10, false), At(0, 20, false)});
    plan = PlanProtection(onePage, 1);
    EXPECT_FALSE(plan.noXhtmlPage);
    EXPECT_EQ(plan.encryptedFiles, 0) << "the only page cannot be split";
    EXPECT_EQ(plan.unseparable, 2);
    EXPECT_EQ(plan.readableChapters, 3);
}
