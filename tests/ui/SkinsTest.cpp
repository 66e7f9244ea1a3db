// The skins of the login, registration and main windows and their list items: the controls
// that the windows look up are there with the right kinds, names and child orders, the images
// code names exist at their sizes, and each window is saved as a picture
// (build/screenshots/skin-*.png) to be looked at. Every skin of the program, whichever window
// shows it, is checked here for the images it names.
//
// In this file, in order: the fixture (a window that shows one skin); the named controls and
// their kinds; the hints of the edits; the child order of the list items; every image of every
// skin; the images code names; the login, registration and main windows laid out and saved.
#include <gtest/gtest.h>

#include <tinyxml.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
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
#include "toolkit/CDialogBuilder.h"
#include "toolkit/CEditUI.h"
#include "toolkit/CLabelUI.h"
#include "toolkit/CListContainerElementUI.h"
#include "toolkit/CPaintManagerUI.h"
#include "toolkit/CProgressUI.h"
#include "toolkit/CTextUI.h"
#include "toolkit/UIAttributes.h"
#include "toolkit/UIRender.h"
#include "toolkit/WindowApi.h"

using namespace vell;
using namespace vell::test;

namespace {

namespace fs = std::filesystem;

// Both the skin windows and the image checks read from this folder.
fs::path SkinFolder() { return ResourceFolder() / "skin" / "res"; }

// A window of the program's kind that shows one skin from the build's skin folder.
class SkinWindow : public WindowImplBase {
public:
    // Notify ignores every notification, so no control in the opened skin reacts to input.
    explicit SkinWindow(std::string skin) : skin_(std::move(skin)) {}
    void Notify(TNotifyUI&) override {}

protected:
    std::string GetWindowClassName() const override { return "VellSkinTestWnd"; }
    // WindowImplBase builds the window's controls from the file named here.
    std::string GetSkinFile() override { return skin_; }

private:
    std::string skin_;
};

// Holds at most one window: Open closes the previous one, and TearDown closes the last.
class SkinsTest : public ::testing::Test {
protected:
    void TearDown() override { Close(); }
    void Close() {
        // The native window may already be gone, so it is destroyed only if it still exists. The
        // object is deleted either way.
        if (window_ && IsWindow(*window_)) DestroyWindow(*window_);
        delete window_;
        window_ = nullptr;
        ResetQuit();
    }
    // Opens a window of the skin at the skin's size and lays it out.
    SkinWindow* Open(const std::string& skin) {
        // Passing 0 for the size leaves the window at the size the skin gives. Pump runs after
        // ShowWindow so that positions are laid out before any test reads them.
        Close();
        window_ = new SkinWindow(skin);
        EXPECT_NE(window_->Create(nullptr, "Vellstream", WS_VISIBLE | WS_OVERLAPPEDWINDOW, 0), nullptr) << skin;
        window_->ShowWindow();
        Pump();
        EXPECT_NE(window_->PaintManager().GetRoot(), nullptr) << skin << " did not build";
        return window_;
    }
    void Pump() {
        // Five rounds of pending messages. Pos, Shot and the layout checks depend on these having
        // run.
        for (int i = 0; i < 5; ++i) CPaintManagerUI::ProcessPendingMessages();
    }
    CControlUI* Find(const std::string& name) {
        CControlUI* c = window_->PaintManager().FindControl(name);
        // A missing control is already a failure here. Callers still get null and must check it
        // before using it.
        EXPECT_NE(c, nullptr) << name;
        return c;
    }
    template <class T>
    T* FindAs(const std::string& name) {
        return As<T>(Find(name));
    }
    RECT Pos(const std::string& name) {
        CControlUI* c = Find(name);
        // An empty rectangle for a missing control makes the later comparisons fail instead of
        // crashing.
        return c ? c->GetPos() : RECT{};
    }
    // Saves the window as build/screenshots/<name>.png.
    void Shot(const std::string& name) {
        Pump();
        Screenshot(*window_, name);
    }
    // An item of a list, built from its skin the way the main window builds it.
    CContainerUI* Item(const std::string& skin) {
        CDialogBuilder builder;
        // The item is built against the open window's paint manager but has no parent. The caller
        // either adds it to a container or deletes it.
        CControlUI* item = builder.Create(skin, "", nullptr, &window_->PaintManager());
        EXPECT_NE(item, nullptr) << skin << ": " << builder.GetLastError();
        return As<CContainerUI>(item);
    }
    // Coordinates are client pixels. Moving the mouse sets hot states for the screenshots and for
    // hit tests.
    void MouseAt(int x, int y) { SendMessage(*window_, WM_MOUSEMOVE, 0, MAKELPARAM(x, y)); }

    SkinWindow* window_ = nullptr;
};

// A 72 x 72 app picture: a diagonal gradient between two colours with a light disc.
fs::path MakePicture(const fs::path& folder, const std::string& name, std::uint32_t from, std::uint32_t to) {
    // t runs from 0 at the top-left to 1 at the bottom-right (71 + 71 = 142). Channel c reads bits
    // 16, 8 and 0 of the colours, so they are 0xRRGGBB. Pixels within 10 px of (48, 24) are drawn
    // 70% of the way to white: for example, v = 100 gives 255 − 155 × 0.3 = 208.5, stored as 208.
    std::vector<std::uint8_t> rgba(72 * 72 * 4);
    for (int y = 0; y < 72; ++y)
        for (int x = 0; x < 72; ++x) {
            double t = (x + y) / 142.0;
            bool disc = (x - 48) * (x - 48) + (y - 24) * (y - 24) < 100;
            for (int c = 0; c < 3; ++c) {
                int shift = 16 - 8 * c;
                double v = ((from >> shift) & 0xFF) * (1 - t) + ((to >> shift) & 0xFF) * t;
                rgba[(y * 72 + x) * 4 + c] = static_cast<std::uint8_t>(disc ? 255 - (255 - v) * 0.3 : v);
            }
            // Alpha is always 255, so every pixel of the picture is opaque.
            rgba[(y * 72 + x) * 4 + 3] = 255;
        }
    fs::path path = folder / (name + ".png");
    EXPECT_TRUE(Image(72, 72, std::move(rgba)).Save(path));
    return path;
}

// kind is passed to GetInterface. hidden is compared with IsVisible right after the skin opens.
struct NamedControl {
    const char* skin;
    const char* name;
    const char* kind;  // an interface the control must have
    bool hidden;       // hidden until code shows it
};

// Rows are grouped by skin because the test reopens a window whenever the skin changes from one
// row to the next.
const NamedControl kNamedControls[] = {
    {"Login_wnd.xml", "closebtn", "Button", false},
    {"Login_wnd.xml", "username", "Edit", false},
    {"Login_wnd.xml", "password", "Edit", false},
    {"Login_wnd.xml", "rememberpassword", "Option", false},
    {"Login_wnd.xml", "autologin", "Option", false},
    {"Login_wnd.xml", "loginbtn", "Button", false},
    {"Login_wnd.xml", "register", "Button", false},
    {"Login_wnd.xml", "forgetpsw", "Button", false},
    {"Login_wnd.xml", "listBtn", "Button", false},
    {"Login_wnd.xml", "listLayout", "Container", true},
    {"Login_wnd.xml", "userList", "List", true},
    {"Login_wnd.xml", "mainLayout", "Container", false},
    {"register_wnd.xml", "email", "Edit", false},
    {"register_wnd.xml", "password", "Edit", false},
    {"register_wnd.xml", "confirmPsw", "Edit", false},
    {"register_wnd.xml", "registerBtn", "Button", false},
    {"register_wnd.xml", "login", "Button", false},
    {"register_wnd.xml", "closebtn", "Button", false},
    {"register_wnd.xml", "alert", "Label", true},
    {"register_wnd.xml", "introImg", "Control", false},
    {"register_wnd.xml", "layoutImg", "Container", false},
    {"register_wnd.xml", "indicator1", "Button", false},
    {"register_wnd.xml", "indicator2", "Button", false},
    {"register_wnd.xml", "indicator3", "Button", false},
    {"register_wnd.xml", "leftImg", "Button", false},
    {"register_wnd.xml", "rightImg", "Button", false},
    {"main_frame.xml", "topArea", "Container", false},
    {"main_frame.xml", "bottomArea", "Container", false},
    {"main_frame.xml", "unpublishedNum", "Label", false},
    {"main_frame.xml", "publishedNum", "Label", false},
    {"main_frame.xml", "userName", "Label", false},
    {"main_frame.xml", "logout", "Button", false},
    {"main_frame.xml", "userSetting", "Container", true},
    {"main_frame.xml", "userLogout", "Button", true},
    {"main_frame.xml", "userAccount", "Button", true},
    {"main_frame.xml", "moreOptions", "Container", true},
    {"main_frame.xml", "deleteApp", "Button", true},
    {"main_frame.xml", "authorizeApp", "Button", true},
    {"main_frame.xml", "editApp", "Button", true},
    {"main_frame.xml", "help", "Button", false},
    {"main_frame.xml", "feedback", "Button", false},
    {"main_frame.xml", "alarm", "Control", true},
    {"main_frame.xml", "alert", "Button", true},
    {"main_frame.xml", "minbtn", "Button", false},
    {"main_frame.xml", "closebtn", "Button", false},
    {"main_frame.xml", "onLoad", "Control", true},
    {"main_frame.xml", "animationContainer", "Container", true},
};

TEST_F(SkinsTest, WindowsHaveTheNamedControlsOfTheirKinds) {
    std::string open;
    for (const NamedControl& c : kNamedControls) {
        SCOPED_TRACE(std::string(c.skin) + " " + c.name);
        // The assignment inside the call records which skin is open, so each skin's group opens
        // once.
        if (open != c.skin) Open(open = c.skin);
        CControlUI* control = Find(c.name);
        // Find has already reported the missing control, so the kind and visibility checks are
        // skipped.
        if (!control) continue;
        EXPECT_NE(control->GetInterface(c.kind), nullptr) << control->GetClass();
        EXPECT_EQ(control->IsVisible(), !c.hidden);
    }
}

TEST_F(SkinsTest, EditsStartWithTheHintsCodeSetsAgain) {
    struct Hint {
        const char* skin;
        const char* edit;
        const char* image;
        bool password;
    };
    // Each hint's dest is its image size plus the offset. For example, the 200 x 25 name image at
    // 3,0 reaches 203,25, which must fit inside the edit.
    const Hint hints[] = {
        {"Login_wnd.xml", "username", "file='LoginWnd/name.png' dest='3,0,203,25'", false},
        {"Login_wnd.xml", "password", "file='LoginWnd/password.png' dest='3,0,203,25'", true},
        {"register_wnd.xml", "email", "file='registerWnd/email.png' dest='3,1,185,29'", false},
        {"register_wnd.xml", "password", "file='registerWnd/createPsw.png' dest='3,1,159,29'", true},
        {"register_wnd.xml", "confirmPsw", "file='registerWnd/confirmPsw.png' dest='3,1,91,29'", true},
    };
    std::string open;
    for (const Hint& h : hints) {
        SCOPED_TRACE(h.edit);
        if (open != h.skin) Open(open = h.skin);
        auto* edit = FindAs<CEditUI>(h.edit);
        ASSERT_NE(edit, nullptr);
        EXPECT_EQ(edit->GetBkImage(), h.image);
        EXPECT_EQ(edit->IsPasswordMode(), h.password);
        // The hint is drawn inside the edit.
        auto dest = ParseImageDescription(h.image)->dest;
        EXPECT_LE(dest->right, edit->GetWidth());
        EXPECT_LE(dest->bottom, edit->GetHeight());
    }
}

TEST_F(SkinsTest, ListItemsKeepTheChildOrderCodeReliesOn) {
    // Items are built against this window's paint manager, so the main window must be open first.
    Open("main_frame.xml");
    // Code finds the children by name and, in places, still by position: both must hold.
    struct Child {
        int index;
        const char* name;
        const char* kind;
        bool visible;
    };
    struct Skin {
        const char* file;
        std::vector<Child> children;
        int progressBox;  // the child that holds the progress bar first
        const char* progressBar;
    };
    // Both item skins have eight children. The published item keeps its progress box at index 3
    // and moreBtn at index 6, one place earlier than the unpublished layout for the matching
    // children.
    const Skin skins[] = {
        {"books_unpublished.xml",
         {{0, "detailBtn", "Button", true},
          {1, "appName", "Label", true},
          {2, "publicBtn", "Button", true},
          {3, "cancelBtn", "Button", true},
          {4, "uploadBox", "Container", false},
          {5, "uploadingText", "Control", false},
          {6, "spare", "Control", false},
          {7, "queuedMark", "Control", false}},
         4,
         "uploadBar"},
        {"books_published.xml",
         {{0, "detailBtn", "Button", true},
          {1, "appTitle", "Label", true},
          {2, "downloadBtn", "Button", true},
          {3, "downloadBox", "Container", false},
          {4, "downloadingText", "Control", false},
          {5, "spare", "Control", false},
          {6, "moreBtn", "Button", true},
          {7, "buildingMark", "Control", false}},
         3,
         "downloadBar"},
    };
    for (const Skin& s : skins) {
        SCOPED_TRACE(s.file);
        CContainerUI* item = Item(s.file);
        ASSERT_NE(item, nullptr);
        // Every item is a tile of 102 x 138 px, the same size the flying picture is checked for
        // below.
        EXPECT_EQ(item->GetCount(), 8);
        EXPECT_EQ(item->GetFixedWidth(), 102);
        EXPECT_EQ(item->GetFixedHeight(), 138);
        for (const Child& c : s.children) {
            SCOPED_TRACE(c.index);
            CControlUI* child = item->GetItemAt(c.index);
            ASSERT_NE(child, nullptr);
            EXPECT_EQ(child->GetName(), c.name);
            EXPECT_NE(child->GetInterface(c.kind), nullptr) << child->GetClass();
            EXPECT_EQ(child->IsVisible(), c.visible);
        }
        // The box's first child must be the progress bar, because code sets its value there. The
        // main window test sets it to 40 and 65 the same way.
        auto* box = As<CContainerUI>(item->GetItemAt(s.progressBox));
        ASSERT_NE(box, nullptr);
        ASSERT_GT(box->GetCount(), 0);
        EXPECT_NE(As<CProgressUI>(box->GetItemAt(0)), nullptr);
        EXPECT_EQ(box->GetItemAt(0)->GetName(), s.progressBar);
        // The name is shown with the bold markup code puts around it.
        auto* label = As<CLabelUI>(item->GetItemAt(1));
        ASSERT_NE(label, nullptr);
        EXPECT_TRUE(label->IsShowHtml());
        // The item was never added to a container, so the test deletes it itself.
        delete item;
    }

    // The menu that code finds from its delete button, and the flying picture.
    CControlUI* menu = Find("deleteApp");
    // Exactly four levels up from deleteApp must reach moreOptions. One layer more or fewer, and
    // the walk ends on another control.
    for (int i = 0; i < 4 && menu; ++i) menu = menu->GetParent();
    EXPECT_EQ(menu, Find("moreOptions"));
    auto* flying = FindAs<CContainerUI>("animationContainer");
    ASSERT_NE(flying, nullptr);
    // The flying picture floats, so its position is set directly, as the main window test does
    // with SetPos.
    EXPECT_TRUE(flying->IsFloat());
    ASSERT_EQ(flying->GetCount(), 2);
    EXPECT_NE(As<CButtonUI>(flying->GetItemAt(0)), nullptr);
    EXPECT_NE(As<CLabelUI>(flying->GetItemAt(1)), nullptr);
    EXPECT_EQ(flying->GetItemAt(0)->GetName(), "flyingPicture");
    EXPECT_EQ(flying->GetItemAt(1)->GetName(), "flyingTitle");
    EXPECT_EQ(flying->GetFixedWidth(), 102);
    EXPECT_EQ(flying->GetFixedHeight(), 138);
    // The menus float too, and the main window test positions moreOptions by hand.
    EXPECT_TRUE(Find("userSetting")->IsFloat());
    EXPECT_TRUE(Find("moreOptions")->IsFloat());
}

// Every skin file of the program, and every image it names in any state (every attribute whose
// name ends in "image"): the description reads, the file is there and decodes, and a source
// rectangle lies inside the picture.
TEST(SkinImagesTest, EveryImageOfEverySkinExistsAndDecodes) {
    // Takes only the .xml files directly in the skin folder. The named list below must all be
    // among them.
    std::set<std::string> skins;
    for (const auto& entry : fs::directory_iterator(SkinFolder()))
        if (entry.path().extension() == ".xml") skins.insert(entry.path().filename().string());
    // Not a folder that lost most of its files.
    for (const char* skin :
         {"Login_wnd.xml", "register_wnd.xml", "main_frame.xml", "books_unpublished.xml", "books_published.xml",
          "ebook_process_wnd.xml", "picture_wnd.xml", "booklist_wnd.xml", "content_list_wnd.xml", "accountset.xml",
          "msg_box_wnd.xml", "progress_wnd.xml", "file_dialog_wnd.xml"})
        EXPECT_TRUE(skins.count(skin)) << skin;

    // A failed decode is stored as an empty optional. Every reference to that file is then
    // reported, but the file is decoded only once.
    std::map<std::string, std::optional<Image>> decoded;  // each file is decoded once
    // A std::function, so that the lambda can call itself for child elements.
    std::function<void(const TiXmlElement*, const std::string&)> visit = [&](const TiXmlElement* e,
                                                                             const std::string& skin) {
        for (const TiXmlAttribute* a = e->FirstAttribute(); a; a = a->Next()) {
            const std::string name = a->Name();
            // The match is case-sensitive on the last five characters, so bkimage, normalimage and
            // hotimage are checked, and shorter names are skipped.
            if (name.size() < 5 || name.compare(name.size() - 5, 5, "image") != 0) continue;
            SCOPED_TRACE(skin + " " + name + "=\"" + a->Value() + "\"");
            auto desc = ParseImageDescription(a->Value());
            if (!desc) {
                ADD_FAILURE() << "the description does not read";
                continue;
            }
            std::string file = desc->file;
            std::replace(file.begin(), file.end(), '\\', '/');  // as the toolkit reads skin paths
            EXPECT_TRUE(fs::is_regular_file(SkinFolder() / file)) << desc->file;
            // try_emplace adds an empty entry the first time a file is seen. fresh is true only
            // then, so the file is loaded only then.
            auto [it, fresh] = decoded.try_emplace(file);
            if (fresh) it->second = Image::Load(SkinFolder() / file);
            const std::optional<Image>& image = it->second;
            if (!image) {
                ADD_FAILURE() << desc->file << " does not decode";
                continue;
            }
            EXPECT_GT(image->Width(), 0);
            EXPECT_GT(image->Height(), 0);
            // A source rectangle is checked only when the description has one. For example,
            // 410,0,820,408 must fit inside the 1230 x 408 intro picture.
            if (desc->source) {
                const RECT& src = *desc->source;
                EXPECT_TRUE(src.left >= 0 && src.top >= 0 && src.left < src.right && src.top < src.bottom &&
                            src.right <= image->Width() && src.bottom <= image->Height())
                    << "source outside the " << image->Width() << " x " << image->Height() << " picture";
            }
        }
        for (const TiXmlElement* c = e->FirstChildElement(); c; c = c->NextSiblingElement()) visit(c, skin);
    };
    for (const std::string& skin : skins) {
        TiXmlDocument doc((SkinFolder() / skin).string());
        // A skin that does not parse as UTF-8 is reported, and the rest are still visited.
        if (!doc.LoadFile(TIXML_ENCODING_UTF8)) {
            ADD_FAILURE() << skin << ": " << doc.ErrorDesc();
            continue;
        }
        visit(doc.RootElement(), skin);
    }
    // This fails the test if no skin named any image at all.
    EXPECT_FALSE(decoded.empty());
}

TEST_F(SkinsTest, EveryImageCodeNamesExistsAtItsSize) {
    // Images that code names, at the sizes it draws them.
    struct Named {
        std::string file;
        // 0 skips the size check, but not the check that something is drawn.
        int width, height;  // 0: any
    };
    std::vector<Named> named = {
        {"LoginWnd/name.png", 200, 25},
        {"LoginWnd/password.png", 200, 25},
        {"registerWnd/email.png", 182, 28},
        {"registerWnd/createPsw.png", 156, 28},
        {"registerWnd/confirmPsw.png", 88, 28},
        {"registerWnd/introImg.png", 1230, 408},
        {"registerWnd/indicatorNormal.png", 0, 0},
        {"registerWnd/indicatorPush.png", 0, 0},
        {"userListBk.png", 0, 0},
        {"delUserNormal.png", 15, 15},
        {"delUserHot.png", 15, 15},
        {"addItem.png", 72, 72},
    };
    // Nine frames, 0.png to 8.png, each 24 x 24.
    for (int frame = 0; frame <= 8; ++frame) named.push_back({"onLoad/" + std::to_string(frame) + ".png", 24, 24});
    for (const Named& n : named) {
        SCOPED_TRACE(n.file);
        auto image = Image::Load(SkinFolder() / n.file);
        // ASSERT ends the test at the first file that is missing or does not decode.
        ASSERT_TRUE(image);
        if (n.width) {
            EXPECT_EQ(image->Width(), n.width);
            EXPECT_EQ(image->Height(), n.height);
        }
        // Not an empty picture.
        bool drawn = false;
        // Reads every fourth byte from index 3, the alpha byte if pixels are stored as RGBA, the
        // way MakePicture passes them to Image. One pixel that is not fully transparent is enough.
        for (size_t i = 3; i < image->Pixels().size() && !drawn; i += 4) drawn = image->Pixels()[i] > 0;
        EXPECT_TRUE(drawn);
    }
}

TEST_F(SkinsTest, LoginWindowLeavesTheErrorStripFreeAndShowsItsDropDownOnTop) {
    Open("Login_wnd.xml");
    CControlUI* root = window_->PaintManager().GetRoot();
    // The root fills the window's 366 x 272 client area.
    EXPECT_EQ(root->GetPos(), (RECT{0, 0, 366, 272}));
    CControlUI* mainLayout = Find("mainLayout");
    ASSERT_NE(mainLayout, nullptr);
    auto* parent = As<CContainerUI>(mainLayout->GetParent());
    ASSERT_EQ(parent, root);
    // listLayout must be the root's last child, so that it comes after mainLayout and is drawn
    // over it when shown.
    EXPECT_EQ(parent->GetItemAt(parent->GetCount() - 1), Find("listLayout"));

    // Nothing but empty layout shows where the error bar goes.
    const RECT strip{1, 96, 365, 118};
    // Hidden controls are skipped together with their children. A control counts as drawn if it
    // has a background image, a non-zero background colour, or is a label. The root is left out
    // because it covers the whole window.
    std::function<void(CControlUI*)> check = [&](CControlUI* c) {
        if (!c->IsVisible()) return;
        if (auto* box = As<CContainerUI>(c))
            for (int i = 0; i < box->GetCount(); ++i) check(box->GetItemAt(i));
        bool drawsItself = !c->GetBkImage().empty() || c->GetBkColor() || As<CLabelUI>(c);
        if (!drawsItself) return;
        RECT overlap;
        if (c != root && IntersectRect(&overlap, c->GetPos(), strip))
            ADD_FAILURE() << c->GetName() << " " << c->GetClass() << " lies in the error strip";
    };
    check(root);
    EXPECT_GE(Pos("username").top, strip.bottom);
    // The drop-down must start within 4 px of the username edit's bottom edge.
    EXPECT_GE(Pos("listLayout").top, Pos("username").bottom - 4);
    EXPECT_LE(Pos("listLayout").top, Pos("username").bottom + 4);
    Shot("skin-login");

    // The drop-down with more stored names than it shows at once, as the window fills it, the
    // mouse over the second.
    auto* list = FindAs<CContainerUI>("userList");
    ASSERT_NE(list, nullptr);
    // Four users are more rows than the panel shows at once, so the list must get a vertical
    // scroll range.
    for (const char* user : {"publisher@example.com", "13800138000", "editor@vellstream.cn", "shop@example.org"}) {
        auto* row = new CListContainerElementUI;
        row->ApplyAttributeList("height=\"30\" bordersize=\"0\" ");
        auto* name = new CButtonUI;
        name->ApplyAttributeList(
            "name=\"selectUser\" hotimage=\"userListBk.png\" align=\"left\" textcolor=\"#FF555555\" ");
        name->SetText(std::string(" ") + user);
        auto* remove = new CButtonUI;
        remove->ApplyAttributeList(
            "name=\"deleteUser\" float=\"true\" pos=\"195,7,210,22\" normalimage=\"delUserNormal.png\" "
            "hotimage=\"delUserHot.png\" ");
        row->Add(name);
        row->Add(remove);
        list->Add(row);
    }
    Find("listLayout")->SetVisible(true);
    Pump();
    EXPECT_GT(list->GetScrollRange().cy, 0);
    // Each row's delete button stays clear of the scroll bar and inside the panel.
    for (int i = 0; i < list->GetCount(); ++i) {
        auto* row = static_cast<CContainerUI*>(list->GetItemAt(i));
        // Each delete button's right edge must stay inside its own row.
        EXPECT_LE(row->GetItemAt(1)->GetPos().right, row->GetPos().right) << i;
    }
    // The list ends at least 3 px inside the panel's right edge.
    EXPECT_LE(list->GetPos().right, Pos("listLayout").right - 3);
    CControlUI* second = list->GetItemAt(1);
    // A point 40 px into the second row must hit its selectUser button, not the delete button
    // placed from x = 195.
    MouseAt(second->GetX() + 40, second->GetY() + 15);
    EXPECT_EQ(window_->PaintManager().FindControl(POINT{second->GetX() + 40, second->GetY() + 15})->GetName(),
              "selectUser");
    Shot("skin-login-userlist");

    // An error bar as the window adds it, over typed-in values.
    Find("listLayout")->SetVisible(false);
    for (const char* name : {"username", "password"}) {
        // The hint images are cleared, so the typed text is not drawn over them.
        Find(name)->SetBkImage("");
        Find(name)->SetText(std::string(name) == "username" ? "publisher@example.com" : "secret1");
    }
    auto* bar = new CTextUI;
    bar->ApplyAttributeList(
        "float=\"true\" pos=\"1,96,365,118\" textpadding=\"0,4,0,0\" bkcolor=\"#FFFCE4B6\" "
        "textcolor=\"#FFA53205\" align=\"center\" ");
    bar->SetText("密码输入错误，请重新输入");
    parent->Add(bar);
    // Moving the mouse to 0,0 leaves no row hot in the error screenshot.
    MouseAt(0, 0);
    Pump();
    // The floating bar lands exactly on the strip that the check above found empty.
    EXPECT_EQ(bar->GetPos(), strip);
    Shot("skin-login-error");
}

TEST_F(SkinsTest, RegistrationWindowShowsItsPagesAndForm) {
    Open("register_wnd.xml");
    RECT intro = Pos("introImg");
    // One page of the three-page, 1230 px wide intro picture.
    EXPECT_EQ(intro.Width(), 410);
    EXPECT_EQ(intro.Height(), 408);
    for (const char* edit : {"email", "password", "confirmPsw"}) {
        SCOPED_TRACE(edit);
        EXPECT_EQ(Pos(edit).Width(), 260);
        EXPECT_EQ(Pos(edit).Height(), 30);
    }
    // The arrows lie over the picture's sides.
    RECT overlap;
    // An intersection equal to the arrow's rectangle means the arrow lies wholly inside the
    // picture.
    EXPECT_TRUE(IntersectRect(&overlap, Pos("leftImg"), intro) && overlap == Pos("leftImg"));
    EXPECT_TRUE(IntersectRect(&overlap, Pos("rightImg"), intro) && overlap == Pos("rightImg"));
    auto* dots = FindAs<CContainerUI>("layoutImg");
    ASSERT_NE(dots, nullptr);
    ASSERT_EQ(dots->GetCount(), 3);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(dots->GetItemAt(i)->GetName(), "indicator" + std::to_string(i + 1));
    EXPECT_EQ(static_cast<CButtonUI*>(Find("indicator1"))->GetNormalImage(), "registerWnd/indicatorPush.png");
    Shot("skin-register");

    // The second page as the carousel shows it, with the longest error text and a field focused.
    Find("introImg")->SetBkImage("file='registerWnd/introImg.png' source='410,0,820,408' dest='0,0,410,408'");
    static_cast<CButtonUI*>(Find("indicator1"))->SetNormalImage("registerWnd/indicatorNormal.png");
    static_cast<CButtonUI*>(Find("indicator2"))->SetNormalImage("registerWnd/indicatorPush.png");
    auto* alert = FindAs<CLabelUI>("alert");
    ASSERT_NE(alert, nullptr);
    // Recorded before the alert shows, so the check after Pump proves the alert takes no room from
    // the button.
    RECT button = Pos("registerBtn");
    alert->SetText("密码长度必须是6～20个字符！");
    alert->SetVisible(true);
    Find("confirmPsw")->SetFocus();
    Pump();
    EXPECT_EQ(Pos("registerBtn"), button);  // the error line has its room already
    TFontInfo font = window_->PaintManager().GetFontInfo(alert->GetFont());
    RECT padding = alert->GetTextPadding();
    // The longest alert text must fit the label's width minus its padding, so it is not clipped.
    EXPECT_LE(UIRender::MeasureText(font, alert->GetText()).cx, alert->GetWidth() - padding.left - padding.right);
    Shot("skin-register-page2-alert");
}

TEST_F(SkinsTest, MainWindowLaysItsListsOutBetweenCaptionAndFooter) {
    Open("main_frame.xml");
    // Every caption button must end within the 36 px caption.
    EXPECT_EQ(window_->PaintManager().GetCaptionRect().bottom, 36);
    for (const char* name : {"help", "feedback", "minbtn", "closebtn"}) EXPECT_LE(Pos(name).bottom, 36) << name;
    EXPECT_GE(Pos("topArea").top, 36);
    // The lists lie between the caption and a 23 px footer above y = 800.
    EXPECT_LE(Pos("bottomArea").bottom, 800 - 23);
    static_cast<CLabelUI*>(Find("userName"))->SetText("publisher@example.com");
    Shot("skin-main");

    // Items of both lists in their states, as the window makes them.
    TempDir pictures;
    // Six colour pairs, cycled by n % 6, so tiles that sit next to each other differ.
    const std::uint32_t colours[][2] = {{0x4A90F0, 0x2A5CB8}, {0xF2A93B, 0xD9622B}, {0x2EAD6B, 0x1D7A8C},
                                        {0x7C6FE6, 0x4B3FB0}, {0xEF6F8E, 0xB83B6B}, {0x5FC3E4, 0x2F78E0}};
    auto picture = [&](int n) {
        return MakePicture(pictures.path(), "p" + std::to_string(n), colours[n % 6][0], colours[n % 6][1]).string();
    };
    const char* names[] = {"三体全集",  "明朝那些事儿", "Python 编程：从入门到实践", "小王子",   "唐诗三百首",
                           "围城",      "百年孤独",     "红楼梦（校注本）",          "人类简史", "活着",
                           "平凡的世界"};
    auto* top = FindAs<CContainerUI>("topArea");
    ASSERT_NE(top, nullptr);
    // Item 1 is queued: publish and cancel are hidden and the queued mark shows. Item 2 is
    // uploading: its box and text show, with the bar at 40.
    for (int i = 0; i < 11; ++i) {
        CContainerUI* item = Item("books_unpublished.xml");
        ASSERT_NE(item, nullptr);
        static_cast<CButtonUI*>(item->GetItemAt(0))->SetNormalImage(picture(i));
        item->GetItemAt(1)->SetText(std::string("{b}") + names[i] + "{/b}");
        // The user data names the list the item belongs to.
        item->SetUserData("topArea");
        if (i == 1) {  // queued
            for (int k : {2, 3}) item->GetItemAt(k)->SetVisible(false);
            item->GetItemAt(7)->SetVisible(true);
        } else if (i == 2) {  // uploading
            for (int k : {2, 3, 7}) item->GetItemAt(k)->SetVisible(false);
            for (int k : {4, 5}) item->GetItemAt(k)->SetVisible(true);
            auto* box = static_cast<CContainerUI*>(item->GetItemAt(4));
            static_cast<CProgressUI*>(box->GetItemAt(0))->SetValue(40);
        }
        top->Add(item);
    }
    CContainerUI* add = Item("books_unpublished.xml");
    ASSERT_NE(add, nullptr);
    // The new-app tile hides every child except its picture and its grey caption.
    for (int k = 0; k < add->GetCount(); ++k) add->GetItemAt(k)->SetVisible(false);
    add->GetItemAt(0)->SetVisible(true);
    static_cast<CButtonUI*>(add->GetItemAt(0))->SetNormalImage("addItem.png");
    add->GetItemAt(1)->SetVisible(true);
    add->GetItemAt(1)->SetText("新建应用程序");
    static_cast<CLabelUI*>(add->GetItemAt(1))->SetTextColor(0xFFB4B4B4);
    top->Add(add);
    static_cast<CLabelUI*>(Find("unpublishedNum"))->SetText("11个应用程序");

    auto* bottom = FindAs<CContainerUI>("bottomArea");
    ASSERT_NE(bottom, nullptr);
    const char* published[] = {"{b}我的书屋{/b}", "{b}诗词鉴赏{/b}", "{b}儿童绘本精选合集{/b}", "{b}小王子{/b}"};
    for (int i = 0; i < 4; ++i) {
        CContainerUI* item = Item("books_published.xml");
        ASSERT_NE(item, nullptr);
        static_cast<CButtonUI*>(item->GetItemAt(0))->SetNormalImage(picture(i + 3));
        item->GetItemAt(1)->SetText(published[i]);
        item->SetUserData("bottomArea");
        if (i == 1) {  // downloading
            for (int k : {2, 6}) item->GetItemAt(k)->SetVisible(false);
            for (int k : {3, 4}) item->GetItemAt(k)->SetVisible(true);
            static_cast<CProgressUI*>(static_cast<CContainerUI*>(item->GetItemAt(3))->GetItemAt(0))->SetValue(65);
        } else if (i == 3) {  // still being built
            for (int k : {2, 6}) item->GetItemAt(k)->SetVisible(false);
            item->GetItemAt(7)->SetVisible(true);
        }
        bottom->Add(item);
    }
    static_cast<CLabelUI*>(Find("publishedNum"))->SetText("4个应用程序");
    // A backslash path, as skin paths are written. The image test reads them with slashes.
    Find("onLoad")->SetBkImage("onLoad\\3.png");
    Find("onLoad")->SetVisible(true);
    Find("alarm")->SetVisible(true);
    Find("alert")->SetVisible(true);
    Pump();

    // Five tiles a row; the third row scrolls.
    EXPECT_EQ(top->GetItemAt(4)->GetPos().top, top->GetItemAt(0)->GetPos().top);
    EXPECT_GT(top->GetItemAt(5)->GetPos().top, top->GetItemAt(0)->GetPos().bottom);
    EXPECT_GT(top->GetScrollRange().cy, 0);
    EXPECT_LE(top->GetItemAt(4)->GetPos().right, top->GetPos().right);
    for (const char* name : {"help", "feedback", "alarm", "alert"}) EXPECT_LE(Pos(name).bottom, 36) << name;

    // The menus as code opens them: the more-options menu beside the first published app's
    // "more" button, the user menu under "logout".
    RECT r = bottom->GetItemAt(0)->GetPos();
    CControlUI* more = Find("moreOptions");
    more->SetPos(
        RECT{r.right - 30, r.bottom - 7, r.right - 30 + more->GetFixedWidth(), r.bottom - 7 + more->GetFixedHeight()});
    more->SetVisible(true);
    Find("userSetting")->SetVisible(true);
    Pump();
    EXPECT_GE(Pos("userSetting").top, Pos("logout").bottom - 2);
    EXPECT_LE(Pos("editApp").bottom, Pos("moreOptions").bottom);
    MouseAt((Pos("userAccount").left + Pos("userAccount").right) / 2, Pos("userAccount").top + 10);
    // Scrolls topArea to its end so that the new-app tile is in the screenshot.
    top->EndDown();  // down to the new-app item
    Shot("skin-main-items");

    // The picture of a newly published app on its way down, as the animation moves it.
    more->SetVisible(false);
    Find("userSetting")->SetVisible(false);
    auto* flying = FindAs<CContainerUI>("animationContainer");
    ASSERT_NE(flying, nullptr);
    static_cast<CButtonUI*>(flying->GetItemAt(0))->SetNormalImage(picture(5));
    flying->GetItemAt(1)->SetText("{b}新书发布{/b}");
    flying->SetVisible(true);
    // Given the tile size of 102 x 138. The picture button must land 15 px right of and 10 px
    // below the container's corner, at 72 x 72.
    flying->SetPos(RECT{380, 420, 482, 558});
    Pump();
    EXPECT_EQ(flying->GetItemAt(0)->GetPos(), (RECT{395, 430, 467, 502}));
    Shot("skin-main-flying");
}

}  // namespace
