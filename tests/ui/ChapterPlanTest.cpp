// What the chapter window and the lock tell the publisher about chapters that the lock cannot
// keep apart: books whose chapters share one page (cut at headings, or not at all), a page of
// chapters inside a table, and a comic of pictures with no page to encrypt; driven by input
// against the development service.
#include <map>

#include "book/ProtectionPlan.h"
#include "platform/FileSystem.h"
#include "store/LocalDatabase.h"
#include "support/book/BookFixtures.h"
#include "support/platform/ZipWriter.h"
#include "support/ui/UiTestKit.h"
#include "toolkit/CContainerUI.h"
#include "toolkit/CLabelUI.h"
#include "toolkit/CPaintManagerUI.h"
#include "toolkit/UIRender.h"
#include "toolkit/WindowApi.h"
#include "ui/CBookListWnd.h"
#include "ui/ContentListWnd.h"
#include "ui/ContentProcessWnd.h"
#include "ui/MainFrame.h"

using namespace vell;
using namespace vell::test;
namespace fs = std::filesystem;

namespace {

const char kAllFree[] = "该电子书的全部章节都将免费，确定继续吗？";
const char kNothingToEncrypt[] = "该电子书没有可以加密的章节，确定继续吗？";

std::string Unseparable(int chapter, int readable) {
    return "第" + std::to_string(chapter) + "章无法与前面的章节分开，加密后将有" + std::to_string(readable) +
           "章免费，确定继续吗？";
}

// One file of a book: its name beside the package document, media type, content, and whether
// the spine reads it.
struct BookFile {
    std::string href;
    std::string mediaType;
    std::string content;
    bool inSpine = true;
};

std::string Page(const std::string& title, const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>" +
           title + "</title></head><body>" + body + "</body></html>\n";
}

BookFile Xhtml(const std::string& href, const std::string& body) {
    return {href, "application/xhtml+xml", Page(href, body)};
}

// An EPUB 2 book of these files in this order, with an NCX of `toc` (sources relative to the
// package document).
void WriteLayoutBook(const fs::path& path, const std::string& title, const std::vector<BookFile>& files,
                     const std::vector<NavEntry>& toc) {
    std::vector<ZipEntry> entries = {{"mimetype", "application/epub+zip", true},
                                     {"META-INF/container.xml", ContainerXml("OEBPS/content.opf")}};
    OpfParts opf;
    opf.metadata = "<dc:title>" + title +
                   "</dc:title><dc:creator>测试作者</dc:creator>"
                   "<dc:identifier id=\"id\">urn:uuid:" +
                   title + "</dc:identifier>";
    opf.spine = "<spine toc=\"ncx\">";
    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::string id = "f" + std::to_string(i);
        opf.manifest +=
            "<item id=\"" + id + "\" href=\"" + files[i].href + "\" media-type=\"" + files[i].mediaType + "\"/>";
        if (files[i].inSpine) opf.spine += "<itemref idref=\"" + id + "\"/>";
        entries.push_back({"OEBPS/" + files[i].href, files[i].content});
    }
    opf.spine += "</spine>";
    entries.push_back({"OEBPS/content.opf", MakeOpf(opf)});
    entries.push_back({"OEBPS/toc.ncx", MakeNcx(toc)});
    fs::create_directories(path.parent_path());
    WriteZip(path, entries);
}

// Four chapters: the first three in page.xhtml at the anchors c1 to c3, the fourth on a page
// of its own. With `cutAtHeadings` every anchor is a heading of the body, where the lock cuts
// the page; otherwise the second and third anchors stand inside the running text of a
// paragraph, where it cannot.
void WriteSharedPageBook(const fs::path& path, const std::string& title, bool cutAtHeadings) {
    std::string body;
    if (cutAtHeadings) {
        for (int i = 1; i <= 3; ++i)
            body += "<h2 id=\"c" + std::to_string(i) + "\">第" + std::to_string(i) + "章</h2><p>第" +
                    std::to_string(i) + "章的正文。</p>";
    } else {
        body =
            "<h2 id=\"c1\">第1章</h2><p>第1章的正文，<a id=\"c2\"></a>第2章的正文，<a id=\"c3\"></a>第3章的正文。</p>";
    }
    WriteLayoutBook(path, title, {Xhtml("page.xhtml", body), Xhtml("end.xhtml", "<h2>第4章</h2><p>终章。</p>")},
                    {{"page.xhtml#c1", title + " 第1章"},
                     {"page.xhtml#c2", title + " 第2章"},
                     {"page.xhtml#c3", title + " 第3章"},
                     {"end.xhtml", title + " 第4章"}});
}

// Five chapters: the first on a page of its own, the second at the heading that begins a page
// whose third and fourth chapters start in cells of a table, the fifth on a last page.
void WriteTableBook(const fs::path& path, const std::string& title) {
    const std::string table =
        "<h2 id=\"t2\">第2章</h2><p>表格前的正文。</p><table><tr><td id=\"t3\">第3章</td><td>甲</td></tr>"
        "<tr><td id=\"t4\">第4章</td><td>乙</td></tr></table>";
    WriteLayoutBook(
        path, title,
        {Xhtml("one.xhtml", "<h2>第1章</h2>"), Xhtml("table.xhtml", table), Xhtml("last.xhtml", "<h2>第5章</h2>")},
        {{"one.xhtml", title + " 第1章"},
         {"table.xhtml#t2", title + " 第2章"},
         {"table.xhtml#t3", title + " 第3章"},
         {"table.xhtml#t4", title + " 第4章"},
         {"last.xhtml", title + " 第5章"}});
}

// A comic: a spine of SVG pictures and no XHTML page at all.
void WriteComic(const fs::path& path, const std::string& title) {
    auto picture = [](int n) {
        return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"60\" "
               "height=\"80\"><rect width=\"60\" height=\"80\" fill=\"#" +
               std::string(n == 1 ? "4A90F0" : "F0904A") + "\"/></svg>\n";
    };
    WriteLayoutBook(path, title, {{"p1.svg", "image/svg+xml", picture(1)}, {"p2.svg", "image/svg+xml", picture(2)}},
                    {{"p1.svg", title + " 第1话"}, {"p2.svg", title + " 第2话"}});
}

class ChapterPlanTest : public DetailsWindowTest {
protected:
    // One mark per chapter row of the chapter window: 'F' when its extra label shows the
    // notice, '-' when the label is empty, '?' for anything else.
    std::string Notices() const {
        std::string marks;
        for (int i = 0; CLabelUI* label = Extra(i); ++i) {
            const std::string text = label->GetText();
            marks += text == ContentListWnd::kSharedPageNotice ? 'F' : text.empty() ? '-' : '?';
        }
        return marks;
    }
    CLabelUI* Extra(int chapter) const {
        CContainerUI* list = AsContainer(Control(chapters_, "ContentList"));
        CContainerUI* row = list ? AsContainer(list->GetItemAt(chapter)) : nullptr;
        CControlUI* extra = row ? row->FindSubControl("chapterTitle") : nullptr;
        return As<CLabelUI>(extra);
    }
    CControlUI* Name(int chapter) const {
        CContainerUI* list = AsContainer(Control(chapters_, "ContentList"));
        CContainerUI* row = list ? AsContainer(list->GetItemAt(chapter)) : nullptr;
        return row ? row->FindSubControl("chapterName") : nullptr;
    }
    // The row's notice is drawn whole, right of the name and inside the row.
    void ExpectNoticeShownWhole(int chapter) const {
        SCOPED_TRACE(chapter);
        CLabelUI* extra = Extra(chapter);
        ASSERT_NE(extra, nullptr);
        CPaintManagerUI* pm = extra->GetManager();
        ASSERT_NE(pm, nullptr);
        RECT pad = extra->GetTextPadding();
        int need = UIRender::MeasureText(pm->GetFontInfo(extra->GetFont()), extra->GetText()).cx;
        EXPECT_LE(need, extra->GetWidth() - pad.left - pad.right);
        EXPECT_GE(extra->GetPos().left, Name(chapter)->GetPos().right);
        EXPECT_LE(extra->GetPos().right, extra->GetParent()->GetPos().right);
    }
    // Clicks a chapter's check box and waits until the window has taken the choice.
    Steps Tick(int chapter) {
        return {Do([=, this] { ClickControl(ChapterCheckBox(chapter)); }),
                [=, this] { return WindowObject<ContentListWnd>(chapters_)->SelectedCount() == chapter + 1; }};
    }
    Step ExpectNotices(std::string marks) {
        return Do([=, this] { EXPECT_EQ(Notices(), marks); });
    }
    Step Confirm() {
        return Do([this] { ClickControl(Control(chapters_, "confirmBtn")); });
    }
    Step WaitChaptersClosed() {
        return [] { return !FindWindowOfClass("VellContentListWnd"); };
    }
};

}  // namespace

// Which question a plan asks comes in a fixed order: a book with no page at all says so, then a
// book with nothing encrypted, then a chapter that cannot be kept apart; otherwise none.
TEST(LockQuestionTest, ThePlanDecidesTheQuestion) {
    struct Case {
        const char* what;
        bool noXhtmlPage;
        int encryptedFiles, unseparable, readableChapters;
        std::string question;
    };
    const Case cases[] = {
        {"no page", true, 0, 0, 0, kNothingToEncrypt},
        {"no page wins over the rest", true, 0, 2, 3, kNothingToEncrypt},
        {"nothing encrypted", false, 0, 0, 4, kAllFree},
        {"nothing encrypted wins over a chapter kept", false, 0, 3, 5, kAllFree},
        {"a chapter kept with the free ones", false, 1, 3, 4, Unseparable(3, 4)},
        {"two-digit numbers", false, 2, 12, 15, Unseparable(12, 15)},
        {"as chosen", false, 1, 0, 2, ""},
    };
    for (const Case& c : cases) {
        ProtectionPlan plan;
        plan.noXhtmlPage = c.noXhtmlPage;
        plan.encryptedFiles = c.encryptedFiles;
        plan.unseparable = c.unseparable;
        plan.readableChapters = c.readableChapters;
        EXPECT_EQ(ContentProcessWnd::LockQuestion(plan), c.question) << c.what;
    }
}

// The notice follows every click and the stored count; a page the lock can cut at its headings
// frees nothing beyond the choice.
TEST_F(ChapterPlanTest, TheNoticeMarksTheChaptersThatTheChoiceFreesToo) {
    auto shared = File("shared.epub");
    auto headings = File("headings.epub");
    WriteSharedPageBook(shared, "同页之书", false);
    WriteSharedPageBook(headings, "分节之书", true);
    RunMain(Join({
        OpenDetails(),
        {ChooseBooks({shared, headings}), WaitRows(2)},
        OpenChapters(0),
        {ExpectNotices("----")},
        Tick(0),
        {ExpectNotices("-FF-"), Do([&] {
             ExpectNoticeShownWhole(1);
             ExpectNoticeShownWhole(2);
             Screenshot(main_, "chapters-shared-page-notice");
         })},
        Tick(1),
        {ExpectNotices("--F-")},
        Tick(2),
        {ExpectNotices("----")},
        Tick(3),
        {ExpectNotices("----")},
        Tick(0),
        {ExpectNotices("-FF-"), Confirm(), WaitChaptersClosed()},
        // Opened again, the stored count shows its notices before any click.
        OpenChapters(0),
        {ExpectNotices("-FF-"), Do([&] { ClickControl(Control(chapters_, "backBtn")); }), WaitChaptersClosed()},
        OpenChapters(1),
        Tick(0),
        {ExpectNotices("----")},
        Tick(1),
        {ExpectNotices("----"), Confirm(), WaitChaptersClosed(), Do([&] {
             EXPECT_EQ(Books()->FreeChapterCounts(), (std::vector<int>{1, 2}));
         }),
         CloseMain()},
    }));
}

// The layouts keep step with the rows: after a book is deleted, the next one's chapter window
// shows what its own layout says.
TEST_F(ChapterPlanTest, TheLayoutsFollowTheRowsThroughAddsAndDeletes) {
    auto headings = File("headings.epub");
    auto table = File("table.epub");
    auto shared = File("shared.epub");
    WriteSharedPageBook(headings, "分节之书", true);
    WriteTableBook(table, "表格之书");
    WriteSharedPageBook(shared, "同页之书", false);
    auto titles = [this] {
        std::vector<std::string> out;
        for (const BookLayout& layout : Books()->Layouts()) out.push_back(layout.title);
        return out;
    };
    RunMain(Join({
        OpenDetails(),
        {ChooseBooks({headings, table}), WaitRows(2), ChooseBooks({shared}), WaitRows(3), Do([&] {
             EXPECT_EQ(titles(), (std::vector<std::string>{"分节之书", "表格之书", "同页之书"}));
             EXPECT_EQ(Books()->Layouts().at(1).chapters.size(), 5u);
             ClickControl(RowControl(0, "delBtn"));
         })},
        Answer("是否删除该电子书？", "yes"),
        {WaitRows(2), Do([&] {
             EXPECT_EQ(titles(), (std::vector<std::string>{"表格之书", "同页之书"}));
         })},
        OpenChapters(0),
        Tick(1),
        {ExpectNotices("--FF-"), Do([&] { Screenshot(main_, "chapters-table-notice"); })},
        Tick(2),
        {ExpectNotices("---F-"), Do([&] { ClickControl(Control(chapters_, "backBtn")); }), WaitChaptersClosed()},
        OpenChapters(1),
        Tick(1),
        {ExpectNotices("--F-"), Do([&] { ClickControl(Control(chapters_, "backBtn")); }), WaitChaptersClosed(),
         CloseMain()},
    }));
}

// Each question comes with its book in the list's order; only a yes goes on to the next book,
// and a no or Escape keeps the window with everything entered. A yes to every one locks.
TEST_F(ChapterPlanTest, EachQuestionIsAskedForItsBookAndOnlyYesGoesOn) {
    auto shared = File("shared.epub");
    auto table = File("table.epub");
    auto comic = File("comic.epub");
    WriteSharedPageBook(shared, "同页之书", false);
    WriteTableBook(table, "表格之书");
    WriteComic(comic, "漫画之书");
    const std::string unseparable = Unseparable(3, 4);
    auto kept = [this] {
        return Do([this] {
            EXPECT_NE(Details(), nullptr);
            EXPECT_EQ(TextOf(details_, "appName"), "三问之应用");
            EXPECT_EQ(TextOf(details_, "appPrice"), "2");
            EXPECT_EQ(TextOf(details_, "present"), "1");
            EXPECT_EQ(Books()->BookCount(), 3u);
            EXPECT_EQ(Books()->FreeChapterCounts(), (std::vector<int>{4, 2, 0}));
            EXPECT_EQ(FindWindowOfClass("CProgressWnd"), nullptr);
            EXPECT_TRUE(StoredApps().empty());
        });
    };
    RunMain(Join({
        OpenDetails(),
        {ChooseBooks({shared, table, comic}), WaitRows(3)},
        SetFree(0, 4),
        SetFree(1, 2),
        Type("三问之应用", "2", "1"),
        {ClickLock()},
        Answer(kAllFree, "no"),
        {kept(), ClickLock()},
        Answer(kAllFree, "yes"),
        Answer(unseparable, "no", "question-unseparable"),
        {kept(), ClickLock()},
        Answer(kAllFree, "yes"),
        Answer(unseparable, "yes"),
        Answer(kNothingToEncrypt, "no", "question-nothing-to-encrypt"),
        {kept(), ClickLock()},
        Answer(kAllFree, "yes"),
        Answer(unseparable, "yes"),
        Answer(kNothingToEncrypt, "escape"),
        {kept(), ClickLock()},
        Answer(kAllFree, "yes", "question-all-free"),
        Answer(unseparable, "yes"),
        Answer(kNothingToEncrypt, "yes"),
        {WaitDetailsClosed(), [&] { return MainList("topArea")->GetCount() == 2; },
         Do([&] { EXPECT_EQ(AppName(0), "{b}三问之应用{/b}"); }), CloseMain()},
    }));
    const std::string all = std::string("提示信息|") + kAllFree, apart = "提示信息|" + unseparable,
                      none = std::string("提示信息|") + kNothingToEncrypt;
    EXPECT_EQ(boxes_,
              (std::vector<std::string>{all, all, apart, all, apart, none, all, apart, none, all, apart, none}));
    auto rows = StoredApps();
    ASSERT_EQ(rows.size(), 1u);
    std::size_t locked = 0;
    for (const auto& e : fs::directory_iterator(rows[0][kAppPath])) locked += e.path().extension() == ".epub";
    EXPECT_EQ(locked, 3u);
}

// A book locked as chosen asks nothing: the page cut at its headings keeps the chapters apart.
TEST_F(ChapterPlanTest, ABookWhosePageIsCutAtItsHeadingsLocksWithoutAQuestion) {
    auto headings = File("headings.epub");
    WriteSharedPageBook(headings, "分节之书", true);
    RunMain(Join({
        OpenDetails(),
        {ChooseBooks({headings}), WaitRows(1)},
        SetFree(0, 1),
        Type("分节之应用", "2", "1"),
        {ClickLock(), WaitDetailsClosed(), [&] { return MainList("topArea")->GetCount() == 2; }, CloseMain()},
    }));
    EXPECT_TRUE(boxes_.empty());
    EXPECT_EQ(StoredApps().size(), 1u);
}
