// The skins of the windows in which an app is assembled: the app details window, its picture and
// book list panes, and the chapter window. The controls that code looks up are there with the
// right kinds, the images that code names exist at the sizes it draws them, the panes' places
// are left free, and each window is saved as a picture (build/screenshots/skin-*.png), with
// rows built exactly as the windows build them, to be looked at.
#include <gtest/gtest.h>

#include <tinyxml.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/WindowImplBase.h"
#include "platform/Folders.h"
#include "platform/Image.h"
#include "support/app/WindowTestKit.h"
#include "support/platform/TempDir.h"
#include "toolkit/CButtonUI.h"
#include "toolkit/CContainerUI.h"
#include "toolkit/CEditUI.h"
#include "toolkit/CLabelUI.h"
#include "toolkit/CListContainerElementUI.h"
#include "toolkit/CListUI.h"
#include "toolkit/CPaintManagerUI.h"
#include "toolkit/UIAttributes.h"
#include "toolkit/UIRender.h"
#include "toolkit/WindowApi.h"
#include "toolkit/WindowInspection.h"
#include "ui/CBookListWnd.h"
#include "ui/ContentListWnd.h"

using namespace vell;
using namespace vell::test;

namespace {

namespace fs = std::filesystem;

fs::path SkinFolder() { return ResourceFolder() / "skin" / "res"; }

// Where code puts the panes in the details window, and the details window in the main window.
const RECT kPicturePane{18, 65, 114, 161};
const RECT kBookListPane{7, 203, 593, 733};
const RECT kDetailsInMain{0, 36, 600, 777};

// A window that shows one skin: a file of the skin folder, or the skin's text itself.
class SkinPane : public WindowImplBase {
public:
    explicit SkinPane(std::string skin) : skin_(std::move(skin)) {}
    void Notify(TNotifyUI&) override {}

protected:
    std::string GetWindowClassName() const override { return "VellAssemblySkinTestWnd"; }
    std::string GetSkinFile() override { return skin_; }

private:
    std::string skin_;
};

// A plain white window of the app details window's size, standing in for the main window.
const char* kHostSkin = R"(<Window size="600,741"><VerticalLayout bkcolor="#FFFFFFFF"/></Window>)";

class AssemblySkinsTest : public ::testing::Test {
protected:
    void TearDown() override { CloseAll(); }
    void CloseAll() {
        // Children go with their top-level window; the objects are freed after their windows.
        for (auto& w : windows_)
            if (w->GetHWND() && IsWindow(*w)) DestroyWindow(*w);
        Pump();
        windows_.clear();
        ResetQuit();
    }
    static void Pump() {
        for (int i = 0; i < 5; ++i) CPaintManagerUI::ProcessPendingMessages();
    }
    // A top-level window of the skin at the skin's size.
    SkinPane* OpenTop(const std::string& skin) {
        auto* w = Keep(skin);
        EXPECT_NE(w->Create(nullptr, "Vellstream", WS_VISIBLE | WS_OVERLAPPEDWINDOW, 0), nullptr) << skin;
        w->ShowWindow();
        Pump();
        EXPECT_NE(w->PaintManager().GetRoot(), nullptr) << skin << " did not build";
        return w;
    }
    // A child window of the skin, made the way the assembling windows make their panes.
    SkinPane* OpenChild(SkinPane* parent, const std::string& skin, const RECT& at) {
        auto* w = Keep(skin);
        EXPECT_NE(w->Create(*parent, skin, WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN, WS_EX_ACCEPTFILES,
                            at.left, at.top, at.Width(), at.Height()),
                  nullptr)
            << skin;
        // As the windows do: the frame set-up of a new window puts it at 0,0.
        MoveWindow(*w, at.left, at.top, at.Width(), at.Height());
        w->ShowWindow(true, false);
        Pump();
        EXPECT_NE(w->PaintManager().GetRoot(), nullptr) << skin << " did not build";
        return w;
    }
    // The details window inside a window of its size, with its two panes where code puts them.
    struct Details {
        SkinPane *window, *picture, *books;
    };
    Details OpenDetails(SkinPane* host, const RECT& at) {
        SkinPane* window = OpenChild(host, "ebook_process_wnd.xml", at);
        return {window, OpenChild(window, "picture_wnd.xml", kPicturePane),
                OpenChild(window, "booklist_wnd.xml", kBookListPane)};
    }
    SkinPane* Keep(const std::string& skin) {
        windows_.push_back(std::make_unique<SkinPane>(skin));
        return windows_.back().get();
    }
    static CControlUI* Find(SkinPane* w, const std::string& name) {
        CControlUI* c = w->PaintManager().FindControl(name);
        EXPECT_NE(c, nullptr) << name;
        return c;
    }
    static void Shot(SkinPane* w, const std::string& name) {
        Pump();
        Screenshot(*w, name);
    }
    static void MouseAt(SkinPane* w, POINT pt) { SendMessage(*w, WM_MOUSEMOVE, 0, MAKELPARAM(pt.x, pt.y)); }

    std::vector<std::unique_ptr<SkinPane>> windows_;
};

// A pixel of a window as shown, children included: 0xAARRGGBB.
std::uint32_t PixelAt(HWND hwnd, int x, int y) {
    const Image shown = CaptureWindowImage(hwnd);
    if (x < 0 || y < 0 || x >= shown.Width() || y >= shown.Height()) return 0;
    const std::uint8_t* p = shown.Pixels().data() + (static_cast<std::size_t>(y) * shown.Width() + x) * 4;
    return std::uint32_t{p[3]} << 24 | std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | p[2];
}

// A picture at any size, for covers and app pictures: a gradient from top to bottom with a
// light title band, or, when square, with a light disc.
fs::path MakePicture(const fs::path& path, int width, int height, std::uint32_t top, std::uint32_t bottom) {
    std::vector<std::uint8_t> rgba(static_cast<size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            double t = static_cast<double>(y) / (height - 1);
            bool light = width == height
                             ? (x - width * 0.64) * (x - width * 0.64) + (y - height * 0.36) * (y - height * 0.36) <
                                   width * width * 0.028
                             : y > height * 0.22 && y < height * 0.42 && x > width * 0.12 && x < width * 0.88;
            std::uint8_t* px = &rgba[(static_cast<size_t>(y) * width + x) * 4];
            for (int c = 0; c < 3; ++c) {
                int shift = 16 - 8 * c;
                double v = ((top >> shift) & 0xFF) * (1 - t) + ((bottom >> shift) & 0xFF) * t;
                px[c] = static_cast<std::uint8_t>(light ? 255 - (255 - v) * 0.2 : v);
            }
            px[3] = 255;
        }
    EXPECT_TRUE(Image(width, height, std::move(rgba)).Save(path));
    return path;
}

// A book row of "bookList", built by the book list window's own builder, in front of the last item.
CListContainerElementUI* AddBookRow(CListUI* list, const std::string& cover, const std::string& title,
                                    const std::string& author, const std::string& bytes) {
    BookInfo record(kBookFirstChapter);
    record[kBookTitle] = title;
    record[kBookAuthor] = author;
    record[kBookSize] = bytes;
    CListContainerElementUI* row = CBookListWnd::BuildBookRow(record, cover);
    EXPECT_TRUE(list->AddAt(row, list->GetCount() - 1));
    row->SetTag(0);
    return row;
}

// A chapter row of "ContentList", built by the chapter window's own builder.
void AddChapterRow(SkinPane* w, CListUI* list, const std::string& book, const std::string& chapter) {
    CControlUI* name = w->PaintManager().FindControl("bookName");
    ASSERT_NE(name, nullptr);
    ContentListWnd::ShowBookTitle(name, book);
    list->Add(ContentListWnd::BuildChapterRow(chapter, ""));
}

// Visible controls of a tree whose text is wider than the room their padding leaves.
std::vector<std::string> CutTexts(CPaintManagerUI& manager, CControlUI* root, const std::set<std::string>& skip = {}) {
    std::vector<std::string> cut;
    std::function<void(CControlUI*)> visit = [&](CControlUI* c) {
        if (!c->IsVisible()) return;
        if (auto* box = As<CContainerUI>(c))
            for (int i = 0; i < box->GetCount(); ++i) visit(box->GetItemAt(i));
        auto* label = As<CLabelUI>(c);
        if (!label || As<CEditUI>(c) || label->GetText().empty() || skip.count(c->GetName())) return;
        RECT pad = label->GetTextPadding();
        int room = c->GetWidth() - pad.left - pad.right;
        int need = UIRender::MeasureText(manager.GetFontInfo(label->GetFont()), label->GetText()).cx;
        if (need > room)
            cut.push_back(label->GetText() + " needs " + std::to_string(need) + " of " + std::to_string(room));
    };
    visit(root);
    return cut;
}

struct NamedControl {
    const char* skin;
    const char* name;
    const char* kind;
};

const NamedControl kNamedControls[] = {
    {"ebook_process_wnd.xml", "appName", "Edit"},   {"ebook_process_wnd.xml", "appPrice", "Edit"},
    {"ebook_process_wnd.xml", "present", "Edit"},   {"ebook_process_wnd.xml", "backBtn", "Button"},
    {"ebook_process_wnd.xml", "lockBtn", "Button"}, {"picture_wnd.xml", "coverImg", "Control"},
    {"booklist_wnd.xml", "bookList", "List"},       {"booklist_wnd.xml", "newBtn", "Button"},
    {"content_list_wnd.xml", "bookName", "Label"},  {"content_list_wnd.xml", "ContentList", "List"},
    {"content_list_wnd.xml", "backBtn", "Button"},  {"content_list_wnd.xml", "confirmBtn", "Button"},
};

TEST_F(AssemblySkinsTest, WindowsHaveTheNamedControlsOfTheirKinds) {
    std::string open;
    SkinPane* w = nullptr;
    for (const NamedControl& c : kNamedControls) {
        SCOPED_TRACE(std::string(c.skin) + " " + c.name);
        if (open != c.skin) {
            CloseAll();
            w = OpenTop(open = c.skin);
            // Every text of the skin fits its control.
            auto cut = CutTexts(w->PaintManager(), w->PaintManager().GetRoot());
            EXPECT_TRUE(cut.empty()) << ::testing::PrintToString(cut);
        }
        CControlUI* control = Find(w, c.name);
        if (!control) continue;
        EXPECT_NE(control->GetInterface(c.kind), nullptr) << control->GetClass();
        EXPECT_TRUE(control->IsVisible());
    }
}

std::string Attr(const TiXmlElement* e, const char* name) {
    const char* v = e->Attribute(name);
    return v ? v : "";
}

TEST_F(AssemblySkinsTest, SkinsHaveTheSizesAndFontsCodeReliesOn) {
    const std::pair<const char*, const char*> skins[] = {{"ebook_process_wnd.xml", "600,741"},
                                                         {"picture_wnd.xml", "96,96"},
                                                         {"booklist_wnd.xml", "586,530"},
                                                         {"content_list_wnd.xml", "600,741"}};
    for (const auto& [file, size] : skins) {
        SCOPED_TRACE(file);
        TiXmlDocument doc((SkinFolder() / file).string());
        ASSERT_TRUE(doc.LoadFile(TIXML_ENCODING_UTF8)) << doc.ErrorDesc();
        const TiXmlElement* root = doc.RootElement();
        EXPECT_EQ(Attr(root, "size"), size);
        // Child windows sit inside square windows and draw no corners of their own.
        EXPECT_EQ(root->Attribute("roundcorner"), nullptr);
        std::map<int, const TiXmlElement*> fonts;
        int defaults = 0;
        for (const TiXmlElement* f = root->FirstChildElement("Font"); f; f = f->NextSiblingElement("Font")) {
            fonts[ParseInt(Attr(f, "id")).value_or(-1)] = f;
            defaults += ParseBool(Attr(f, "default"));
            EXPECT_EQ(Attr(f, "name"), "WenQuanYi Micro Hei");
        }
        EXPECT_EQ(defaults, 1);
        for (int id : {0, 1, 2, 3}) ASSERT_TRUE(fonts.count(id)) << id;
        // Code gives book titles and the chapter window's title font 3.
        EXPECT_TRUE(ParseBool(Attr(fonts[3], "bold")));
        EXPECT_GE(ParseInt(Attr(fonts[3], "size")), 15);
        EXPECT_LE(ParseInt(Attr(fonts[3], "size")), 16);
        EXPECT_EQ(ParseInt(Attr(fonts[2], "size")), 12);
    }
}

// The images the skins name are checked for every skin at once in SkinsTest.cpp.
TEST_F(AssemblySkinsTest, EveryImageCodeNamesExistsAtItsSize) {
    // Images that code names, at the sizes it draws them; the states of a button differ.
    struct Named {
        std::vector<std::string> states;
        int width, height;
    };
    const Named named[] = {
        {{"defaultCover.png"}, 60, 80},
        {{"listBk_l.png", "listBk_d.png"}, 586, 117},
        {{"deleteNormal.png", "deleteHot.png", "deletePush.png"}, 39, 20},
        {{"readNormal.png", "readHot.png", "readPush.png"}, 59, 19},
        {{"readNormal_s.png", "readHot_s.png", "readPush_s.png"}, 59, 20},
        {{"check_box_n.png", "check_box_y.png"}, 13, 13},
        {{"pictureWnd/placeholder.png"}, 72, 72},
        {{"pictureWnd/frame.png"}, 96, 96},
    };
    for (const Named& n : named) {
        std::vector<std::vector<std::uint8_t>> pixels;
        for (const std::string& file : n.states) {
            SCOPED_TRACE(file);
            auto image = Image::Load(SkinFolder() / file);
            ASSERT_TRUE(image);
            EXPECT_EQ(image->Width(), n.width);
            EXPECT_EQ(image->Height(), n.height);
            bool drawn = false;
            for (size_t i = 3; i < image->Pixels().size() && !drawn; i += 4) drawn = image->Pixels()[i] > 0;
            EXPECT_TRUE(drawn);
            for (const auto& other : pixels) EXPECT_NE(other, image->Pixels());
            pixels.push_back(image->Pixels());
        }
    }
    // The stripes end in a line of their own at the bottom, so rows stay apart when stretched.
    for (const char* file : {"listBk_l.png", "listBk_d.png"}) {
        auto image = Image::Load(SkinFolder() / file);
        ASSERT_TRUE(image);
        auto at = [&](int y) {
            return std::vector<std::uint8_t>(&image->Pixels()[y * 586 * 4], &image->Pixels()[y * 586 * 4 + 4]);
        };
        EXPECT_NE(at(116), at(115)) << file;
        EXPECT_EQ(at(0), at(115)) << file;
    }
}

TEST_F(AssemblySkinsTest, DetailsWindowLeavesThePanesFreeAndHoldsTheForm) {
    SkinPane* host = OpenTop(kHostSkin);
    Details d = OpenDetails(host, RECT{0, 0, 600, 741});
    CPaintManagerUI& pm = d.window->PaintManager();
    CControlUI* root = pm.GetRoot();
    EXPECT_EQ(root->GetPos(), (RECT{0, 0, 600, 741}));

    // Over the panes' places only backgrounds lie that are wider than the panes.
    std::function<void(CControlUI*)> check = [&](CControlUI* c) {
        if (!c->IsVisible()) return;
        if (auto* box = As<CContainerUI>(c))
            for (int i = 0; i < box->GetCount(); ++i) check(box->GetItemAt(i));
        bool drawsItself = !c->GetBkImage().empty() || c->GetBkColor() || As<CLabelUI>(c);
        for (const RECT& pane : {kPicturePane, kBookListPane}) {
            RECT overlap;
            if (drawsItself && IntersectRect(&overlap, c->GetPos(), pane) && !(overlap == pane))
                ADD_FAILURE() << c->GetName() << " " << c->GetClass() << " lies over a pane";
        }
    };
    check(root);

    // The header band holds the two buttons; the values lie right of the picture.
    for (const char* name : {"backBtn", "lockBtn"}) {
        SCOPED_TRACE(name);
        RECT r = Find(d.window, name)->GetPos();
        EXPECT_GE(r.top, 1);
        EXPECT_LE(r.bottom, 48);
    }
    EXPECT_LT(Find(d.window, "backBtn")->GetPos().right, 300);
    EXPECT_GT(Find(d.window, "lockBtn")->GetPos().left, 300);
    int previousBottom = 0;
    for (const char* name : {"appName", "appPrice", "present"}) {
        SCOPED_TRACE(name);
        RECT r = Find(d.window, name)->GetPos();
        EXPECT_GE(r.left, 130);
        EXPECT_LE(r.right, 580);
        EXPECT_GE(r.top, 55);
        EXPECT_LE(r.bottom, 190);
        EXPECT_GE(r.Height(), 28);
        EXPECT_GT(r.top, previousBottom);
        previousBottom = r.bottom;
    }
    // Twelve Chinese characters, the longest name allowed, fit the name field.
    auto* name = As<CLabelUI>(Find(d.window, "appName"));
    RECT pad = name->GetTextPadding();
    EXPECT_LE(UIRender::MeasureText(pm.GetFontInfo(name->GetFont()), "应用应用应用应用应用应用").cx,
              name->GetWidth() - pad.left - pad.right);
    EXPECT_TRUE(CutTexts(pm, root).empty()) << ::testing::PrintToString(CutTexts(pm, root));

    // The picture pane's place holder lies where code later puts the picture.
    EXPECT_EQ(Find(d.picture, "coverImg")->GetPos(), (RECT{12, 12, 84, 84}));
    Shot(host, "skin-details-empty");

    // Filled in: values typed, the price being typed, a picture dropped, three books added, the
    // mouse over the lock button.
    TempDir files;
    Find(d.window, "appName")->SetText("唐诗宋词精选");
    Find(d.window, "appPrice")->SetText("6.50");
    Find(d.window, "present")->SetText("20");
    Find(d.window, "appPrice")->SetFocus();
    CControlUI* cover = Find(d.picture, "coverImg");
    cover->ApplyAttributeList("pos=\"12, 12, 84, 84\" float=\"true\"");
    cover->SetBkImage(MakePicture(files / "app.png", 72, 72, 0xF2A93B, 0xD9622B).string());
    cover->SetName("coverImg");
    auto* list = As<CListUI>(Find(d.books, "bookList"));
    ASSERT_NE(list, nullptr);
    AddBookRow(list, MakePicture(files / "c1.png", 300, 400, 0x2E6FB0, 0x1B3F73).string(), "唐诗三百首", "蘅塘退士",
               "1048576");
    AddBookRow(list, MakePicture(files / "c2.png", 60, 80, 0xB8474F, 0x6E1F2C).string(), "宋词三百首（注释本）",
               "上彊村民", "823412");
    AddBookRow(list, "defaultCover.png", "元曲选", "臧懋循", "530200");
    ContentListWnd::MarkChaptersSet(static_cast<CContainerUI*>(list->GetItemAt(1))->FindSubControl("setContentBtn"));
    CBookListWnd::StripeRows(list);
    Pump();
    RECT lock = Find(d.window, "lockBtn")->GetPos();
    MouseAt(d.window, POINT{(lock.left + lock.right) / 2, (lock.top + lock.bottom) / 2});
    Shot(host, "skin-details-filled");
}

TEST_F(AssemblySkinsTest, BookListShowsRowsAsCodeBuildsThem) {
    SkinPane* host = OpenTop(kHostSkin);
    SkinPane* books = OpenChild(host, "booklist_wnd.xml", RECT{7, 203, 593, 733});
    CPaintManagerUI& pm = books->PaintManager();
    auto* list = As<CListUI>(Find(books, "bookList"));
    ASSERT_NE(list, nullptr);
    // Before any book: one item, a list element holding the add button.
    ASSERT_EQ(list->GetCount(), 1);
    CControlUI* last = list->GetItemAt(0);
    ASSERT_NE(As<CListContainerElementUI>(last), nullptr);
    CControlUI* add = Find(books, "newBtn");
    ASSERT_NE(add, nullptr);
    EXPECT_EQ(As<CContainerUI>(last)->FindSubControl("newBtn"), add);
    EXPECT_GE(last->GetFixedHeight(), 60);
    EXPECT_LE(last->GetFixedHeight(), 117);

    TempDir files;
    AddBookRow(list, MakePicture(files / "small.png", 60, 80, 0x2EAD6B, 0x1D7A8C).string(),
               "三体全集：地球往事·黑暗森林·死神永生", "刘慈欣", "5242880");
    AddBookRow(list, MakePicture(files / "large.png", 600, 800, 0x7C6FE6, 0x4B3FB0).string(), "小王子",
               "安东尼·德·圣-埃克苏佩里", "402113");
    AddBookRow(list, "defaultCover.png", "围城", "钱锺书", "1203456");
    CBookListWnd::StripeRows(list);
    Pump();
    ASSERT_EQ(list->GetCount(), 4);
    EXPECT_EQ(list->GetItemAt(3), last);
    EXPECT_EQ(list->GetItemAt(0)->GetBkImage(), "listBk_l.png");
    EXPECT_EQ(list->GetItemAt(1)->GetBkImage(), "listBk_d.png");
    EXPECT_EQ(last->GetBkImage(), "listBk_d.png");
    // Rows run the list's width; the add button stays inside its item; nothing needs scrolling.
    EXPECT_EQ(list->GetScrollRange().cy, 0);
    for (int i = 0; i < list->GetCount(); ++i) EXPECT_EQ(list->GetItemAt(i)->GetWidth(), 586) << i;
    RECT a = add->GetPos(), item = last->GetPos(), overlap;
    EXPECT_TRUE(IntersectRect(&overlap, a, item) && overlap == a);
    // Code's texts fit where it puts them, but for the long title, which code cuts.
    for (int i = 0; i < 3; ++i) {
        auto* row = static_cast<CContainerUI*>(list->GetItemAt(i));
        EXPECT_TRUE(CutTexts(pm, row, {"bookName", "authorName"}).empty())
            << i << ::testing::PrintToString(CutTexts(pm, row, {"bookName", "authorName"}));
        EXPECT_EQ(row->FindSubControl("detailBtn")->GetPos().Width(), 60);
        EXPECT_EQ(row->FindSubControl("detailBtn")->GetPos().Height(), 80);
    }
    EXPECT_TRUE(CutTexts(pm, pm.GetRoot(), {"bookName", "authorName"}).empty());
    // The second book had its free chapters set; the mouse lies over the third's delete button.
    ContentListWnd::MarkChaptersSet(static_cast<CContainerUI*>(list->GetItemAt(1))->FindSubControl("setContentBtn"));
    Pump();
    RECT del = static_cast<CContainerUI*>(list->GetItemAt(2))->FindSubControl("delBtn")->GetPos();
    MouseAt(books, POINT{del.left + 5, del.top + 5});
    Shot(host, "skin-booklist");

    // Two more books make the list scroll; rows and the add place narrow for the scroll bar.
    AddBookRow(list, MakePicture(files / "c4.png", 300, 400, 0xEF6F8E, 0xB83B6B).string(), "人类简史", "尤瓦尔·赫拉利",
               "2300456");
    AddBookRow(list, "defaultCover.png", "百年孤独", "加西亚·马尔克斯", "998877");
    CBookListWnd::StripeRows(list);
    Pump();
    EXPECT_GT(list->GetScrollRange().cy, 0);
    list->EndDown();
    MouseAt(books, CentreOf(add));
    Pump();
    a = add->GetPos();
    item = last->GetPos();
    EXPECT_TRUE(IntersectRect(&overlap, a, item) && overlap == a);
    EXPECT_LE(item.right, list->GetPos().right - 8);
    Shot(host, "skin-booklist-scrolled");
}

TEST_F(AssemblySkinsTest, ChapterWindowShowsItsRowsWithTheFirstThreeChecked) {
    SkinPane* host = OpenTop(kHostSkin);
    SkinPane* chapters = OpenChild(host, "content_list_wnd.xml", RECT{0, 0, 600, 741});
    CPaintManagerUI& pm = chapters->PaintManager();
    auto* list = As<CListUI>(Find(chapters, "ContentList"));
    ASSERT_NE(list, nullptr);
    const char* titles[] = {"序章　寒夜",
                            "第一章　科学边界",
                            "第二章　台球",
                            "第三章　射手和农场主",
                            "第四章　三体、周文王、长夜",
                            "第五章　叶文洁",
                            "第六章　宇宙闪烁",
                            "第七章　三体、墨子、烈焰",
                            "第八章　红岸之一",
                            "第九章　三体、哥白尼、宇宙橄榄球、三日凌空",
                            "第十章　大史",
                            "尾声"};
    for (const char* title : titles) AddChapterRow(chapters, list, "三体Ⅰ：地球往事", title);
    // The rows' colours, then the selection of a stored count of 3.
    for (int i = 0; i < list->GetCount(); ++i) {
        auto* row = static_cast<CContainerUI*>(list->GetItemAt(i));
        row->GetItemAt(0)->SetBkColor(i % 2 == 0 ? 0xFFF6F6F6 : 0xFFFFFFFF);
        auto* box = static_cast<CButtonUI*>(row->FindSubControl("checkBox"));
        box->SetNormalImage(i < 3 ? "check_box_y.png" : "check_box_n.png");
    }
    Pump();
    ASSERT_EQ(list->GetCount(), 12);

    // The title lies in the band, between the two buttons, which stay in the band too.
    RECT title = Find(chapters, "bookName")->GetPos();
    RECT back = Find(chapters, "backBtn")->GetPos(), confirm = Find(chapters, "confirmBtn")->GetPos();
    EXPECT_LE(back.right, title.left);
    EXPECT_GE(confirm.left, title.right);
    for (const RECT& r : {back, confirm}) {
        EXPECT_GE(r.top, 1);
        EXPECT_LE(r.bottom, 58);
    }
    EXPECT_GE(list->GetPos().top, 58);
    EXPECT_LE(list->GetPos().bottom, 741);
    // The check boxes are drawn at 13 x 13, the images' own size, and the names beside them.
    auto* first = static_cast<CContainerUI*>(list->GetItemAt(0));
    RECT box = first->FindSubControl("checkBox")->GetPos();
    EXPECT_EQ(box.Width(), 13);
    EXPECT_EQ(box.Height(), 13);
    auto cut = CutTexts(pm, pm.GetRoot(), {"bookName"});
    EXPECT_TRUE(cut.empty()) << ::testing::PrintToString(cut);
    Shot(host, "skin-chapters");
}

TEST_F(AssemblySkinsTest, PicturePaneShowsItsPlaceHolderThenThePicture) {
    SkinPane* host = OpenTop(kHostSkin);
    SkinPane* picture = OpenChild(host, "picture_wnd.xml", kPicturePane);
    CControlUI* cover = Find(picture, "coverImg");
    ASSERT_NE(cover, nullptr);
    EXPECT_EQ(cover->GetPos(), (RECT{12, 12, 84, 84}));
    EXPECT_FALSE(cover->GetBkImage().empty());
    Shot(picture, "skin-picture-empty");

    // As the pane shows an accepted picture.
    TempDir files;
    cover->ApplyAttributeList("pos=\"12, 12, 84, 84\" float=\"true\"");
    cover->SetBkImage(MakePicture(files / "app.png", 72, 72, 0x4A90F0, 0x2A5CB8).string());
    cover->SetName("coverImg");
    Pump();
    EXPECT_EQ(cover->GetPos(), (RECT{12, 12, 84, 84}));
    Shot(picture, "skin-picture-set");
}

TEST_F(AssemblySkinsTest, DetailsAndChapterWindowsContinueTheMainWindowsFrame) {
    SkinPane* main = OpenTop("main_frame.xml");
    Details d = OpenDetails(main, kDetailsInMain);
    auto* list = As<CListUI>(Find(d.books, "bookList"));
    ASSERT_NE(list, nullptr);
    AddBookRow(list, "defaultCover.png", "唐诗三百首", "蘅塘退士", "1048576");
    CBookListWnd::StripeRows(list);
    Pump();
    // The side borders and the lines under the caption band and over the footer stay where
    // the main window draws them.
    auto line = [&](int x, int y) { return PixelAt(*main, x, y); };
    EXPECT_EQ(line(0, 400), line(0, 20));
    EXPECT_EQ(line(599, 400), line(599, 20));
    EXPECT_EQ(line(300, 36), 0xFFE1E6EDu);
    EXPECT_EQ(line(300, 776), 0xFFE1E6EDu);
    Shot(main, "skin-details-in-main");

    SkinPane* chapters = OpenChild(d.window, "content_list_wnd.xml", RECT{0, 0, 600, 741});
    auto* rows = As<CListUI>(Find(chapters, "ContentList"));
    ASSERT_NE(rows, nullptr);
    for (int i = 1; i <= 30; ++i) AddChapterRow(chapters, rows, "唐诗三百首", "卷" + std::to_string(i));
    for (int i = 0; i < rows->GetCount(); ++i)
        static_cast<CContainerUI*>(rows->GetItemAt(i))->GetItemAt(0)->SetBkColor(i % 2 == 0 ? 0xFFF6F6F6 : 0xFFFFFFFF);
    Pump();
    EXPECT_GT(rows->GetScrollRange().cy, 0);
    EXPECT_EQ(line(0, 400), line(0, 20));
    EXPECT_EQ(line(300, 776), 0xFFE1E6EDu);
    Shot(main, "skin-chapters-in-main");
}

}  // namespace
