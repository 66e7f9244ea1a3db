// The merchant account window against the development service (and, for replies the service
// never gives, a scripted peer), driven by input as a person drives it. Sections, in this
// order, each starting at a "// ---" line:
//   Fixture   helpers for key texts and sealed replies, the window fixture
//   Loading   what the window shows from the service's replies and from the store
//   Saving    checks before sending, the state of "保存", values that must not be rewritten
//   Window    Tab and other keys, help, the skin's controls, closing while a request waits
#include "ui/Accountset.h"

#include <cstdio>
#include <fstream>
#include <iterator>

#include "app/MessageNumbers.h"
#include "app/Settings.h"
#include "platform/MessageQueue.h"
#include "service/CThreadCheckAccount.h"
#include "service/MerchantRequest.h"
#include "support/platform/MessageSink.h"
#include "support/platform/TestPeer.h"
#include "support/ui/UiTestKit.h"
#include "toolkit/CEditUI.h"
#include "toolkit/COptionUI.h"
#include "toolkit/CPaintManagerUI.h"
#include "toolkit/CTabLayoutUI.h"
#include "toolkit/WindowApi.h"

using namespace vell;
using namespace vell::test;

// --- Fixture

namespace {

using Step = ScriptedSteps::Step;
using Steps = std::vector<Step>;

Steps Join(std::initializer_list<Steps> parts) {
    Steps all;
    for (const Steps& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

const MerchantValues kShop{"2088102146230781", "pay@shop.example.com", "MIICdgIBADANBgkqhkiG9w0BAQEFAASC-private",
                           "MIGfMA0GCSqGSIb3DQEBAQUAA4GNADCBiQKBgQ-public"};

// A PEM block of `lines` lines of 64 base64 characters (the last one shorter), as key files
// hold them; the line breaks are "\n" and there is none at the end, as the command line stores it.
std::string Pem(const std::string& label, int lines, unsigned seed) {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string pem = "-----BEGIN " + label + "-----";
    for (int i = 0; i < lines; ++i) {
        pem += "\n";
        for (int j = 0; j < (i + 1 < lines ? 64 : 22); ++j) {
            seed = seed * 1103515245u + 12345u;
            pem += alphabet[(seed >> 16) % 64];
        }
    }
    return pem + "==\n-----END " + label + "-----";
}

std::string WithCrLf(std::string text) {
    for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 2)) text.insert(at, "\r");
    return text;
}

// The service's reply with these texts in order, sealed as the service seals it.
std::string SealedReply(const std::vector<std::string>& values) {
    static const char* const names[] = {"status",  "message", "noOwnAccount", "isActing",
                                        "PARTNER", "SELLER",  "RSA_PRIVATE",  "RSA_ALIPAY_PUBLIC"};
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Response>";
    for (std::size_t i = 0; i < values.size() && i < std::size(names); ++i)
        xml += std::string("<") + names[i] + ">" + values[i] + "</" + names[i] + ">";
    xml += "</Response>";
    return MerchantRequest::Encrypt(xml, MerchantRequest::KeyFromSettings(), MerchantRequest::NewIv());
}

class AccountsetTest : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        userId_ = RegisterAccount("shop@example.com", "secret1");
    }

    // Opens the window as the main window does (a pop-up, centred, not modal) and plays the
    // steps; "取消" closes it after them if they left it open. Returns once it is gone, having
    // checked that it told the main window so.
    void RunWindow(Steps steps) {
        MessageSink main;
        steps.push_back(Do([this] {
            if (IsWindow(hwnd_)) ClickControl(Control(hwnd_, "cancelbtn"));
        }));
        steps.push_back([this] { return !IsWindow(hwnd_); });
        steps.push_back(Do([] { PostQuitMessage(0); }));
        ScriptedSteps script(std::move(steps), 25, 30000);
        hwnd_ = nullptr;
        // The help document goes to the test, so that no browser starts.
        window_ = new Accountset(main.hwnd(), userId_, [this](const std::string& url) {
            opened_.push_back(url);
            return true;
        });
        // Creating it waits for the stored settings.
        HWND hwnd =
            window_->Create(nullptr, Accountset::kClassName, WS_VISIBLE | WS_POPUP | WS_CAPTION | WS_SYSMENU, 0);
        ASSERT_NE(hwnd, nullptr);
        window_->CenterWindow();
        window_->ShowWindow(true, true);
        hwnd_ = hwnd;
        RunUntilQuit();
        EXPECT_TRUE(script.Finished()) << "the window closed before its steps ended";
        if (IsWindow(hwnd)) DestroyWindow(hwnd);
        main.Drain();
        auto closed = main.Of(WM_CHILD_CLOSED);
        ASSERT_EQ(closed.size(), 1u);
        EXPECT_EQ(closed[0].wParam, reinterpret_cast<WPARAM>(hwnd));
        window_ = nullptr;
    }

    // The window is shown and waits for nothing: no request, progress window or message box.
    Step Ready() {
        return [this] {
            return hwnd_ && IsWindowVisible(hwnd_) && !window_->Busy() && !FindWindowOfClass("CProgressWnd") &&
                   !FindWindowOfClass("VellMsgBox");
        };
    }
    Step Click(const char* name) {
        return Do([this, name] { ClickControl(Control(hwnd_, name)); });
    }
    // Replaces the text of an edit as a person does: select everything, then type or delete.
    Step Fill(const char* name, std::string text) {
        return Do([this, name, text] {
            TypeInto(Control(hwnd_, name), text);
            if (text.empty()) PressKey(hwnd_, SDLK_BACKSPACE);
        });
    }
    Steps FillAll(const MerchantValues& v) {
        return {Fill("partner", v.partner), Fill("seller", v.seller), Fill("rsa_private", v.privateKey),
                Fill("rsa_alipay_public", v.publicKey)};
    }
    // Waits for a message box with this text, keeps its caption and a screenshot, and confirms it.
    Steps Answer(const std::string& text, const std::string& screenshot) {
        auto box = std::make_shared<HWND>(nullptr);
        return {
            [box, text] {
                *box = FindWindowOfClass("VellMsgBox");
                return *box && TextOf(*box, "msg") == text;
            },
            Do([this, box, screenshot] {
                captions_.push_back(TextOf(*box, "caption"));
                Screenshot(*box, screenshot);
                ClickControl(Control(*box, "confirm"));
            }),
            [] { return FindWindowOfClass("VellMsgBox") == nullptr; },
        };
    }

    bool SaveEnabled() const { return Control(hwnd_, "savebtn")->IsEnabled(); }
    bool Selected(const char* name) const {
        auto* option = As<COptionUI>(Control(hwnd_, name));
        return option && option->IsSelected();
    }
    int Page() const { return As<CTabLayoutUI>(Control(hwnd_, "switch"))->GetCurSel(); }
    MerchantValues Shown() const {
        return {TextOf(hwnd_, "partner"), TextOf(hwnd_, "seller"), TextOf(hwnd_, "rsa_private"),
                TextOf(hwnd_, "rsa_alipay_public")};
    }
    std::string Focused() const {
        CControlUI* focus = window_->PaintManager().GetFocus();
        return focus ? focus->GetName() : std::string();
    }
    // Requests of the kind ("get" or "update") the service has answered so far.
    int Served(const std::string& method) const {
        const std::string log = service_->log(), mark = "(" + method + " for user ";
        int n = 0;
        for (auto at = log.find(mark); at != std::string::npos; at = log.find(mark, at + 1)) ++n;
        return n;
    }
    // Waits until the service has answered `count` requests of the kind.
    Step Served(const std::string& method, int count) {
        return [this, method, count] { return Served(method) >= count; };
    }

    // Stores settings at the service outside the window, as `vellstream-cli merchant update` does.
    void StoreAtService(int agentFlag, const MerchantValues& values) {
        MessageSink sink;
        CThreadCheckAccount task("update", sink.hwnd(), userId_, agentFlag, values);
        ASSERT_EQ(task.Start(), 0);
        ASSERT_TRUE(sink.WaitFor(WM_ACCOUNT_DONE));
        ASSERT_FALSE(task.values().empty());
        ASSERT_EQ(task.values()[0], "1");
    }
    // The own account's values as the service keeps them.
    MerchantValues StoredAtService() {
        MessageSink sink;
        CThreadCheckAccount task("get", sink.hwnd(), userId_, -1);
        EXPECT_EQ(task.Start(), 0);
        EXPECT_TRUE(sink.WaitFor(WM_ACCOUNT_DONE));
        const std::vector<std::string>& v = task.values();
        auto at = [&v](std::size_t i) { return i < v.size() ? v[i] : std::string(); };
        return {at(4), at(5), at(6), at(7)};
    }
    // Typed text arriving where the caret stands, as a keyboard or an input method gives it.
    void TypeHere(const std::string& text) {
        SDL_Event e{};
        e.type = SDL_TEXTINPUT;
        e.text.windowID = GetSdlWindowId(hwnd_);
        std::snprintf(e.text.text, sizeof e.text.text, "%s", text.c_str());
        SDL_PushEvent(&e);
    }

    std::string userId_;
    Accountset* window_ = nullptr;
    HWND hwnd_ = nullptr;
    std::vector<std::string> opened_;
    std::vector<std::string> captions_;
};

void ExpectValues(const MerchantValues& shown, const MerchantValues& expected) {
    EXPECT_EQ(shown.partner, expected.partner);
    EXPECT_EQ(shown.seller, expected.seller);
    EXPECT_EQ(shown.privateKey, expected.privateKey);
    EXPECT_EQ(shown.publicKey, expected.publicKey);
}

}  // namespace

// --- Loading: replies and stored values

TEST_F(AccountsetTest, TheFirstReplyChoosesTheOptionAndShowsStoredValuesOnlyWhenThereAreAny) {
    const std::vector<std::string> values{kShop.partner, kShop.seller, kShop.privateKey, kShop.publicKey};
    auto reply = [&](std::vector<std::string> head) {
        head.insert(head.end(), values.begin(), values.end());
        return head;
    };
    struct Case {
        const char* what;
        std::vector<std::string> reply;  // empty: a body that does not decrypt
        const char* chosen;              // the option selected, or nullptr for none
        bool valuesShown;
        bool reachable = true;
    };
    const Case cases[] = {
        {"agent account, own account stored", reply({"1", "ok", "0", "1"}), "agentaccount", true},
        {"agent account, none stored", reply({"1", "ok", "1", "1"}), "agentaccount", false},
        {"own account", reply({"1", "ok", "0", "0"}), "ownaccount", true},
        // Positions are compared as exact texts.
        {"agent flag not exactly 1", reply({"1", "ok", "0", "01"}), "ownaccount", true},
        {"status not exactly 1", reply({"01", "ok", "0", "1"}), nullptr, false},
        {"refused", {"-1", "unknown user or method"}, nullptr, false},
        // Missing positions read as empty texts: an own account without values.
        {"status alone", {"1"}, "ownaccount", false},
        {"undecryptable", {}, nullptr, false},
        {"no service", {}, nullptr, false, false},
    };
    TestPeer peer;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string body = c.reply.empty() ? std::string(48, 'x') : SealedReply(c.reply);
        peer.On("/apc.do", [body](const httplib::Request&, httplib::Response& res) {
            res.set_content(body, "application/octet-stream");
        });
        const std::size_t before = peer.CountFor("/apc.do");
        Settings s = CurrentSettings();
        s.serviceBaseUrl = c.reachable ? peer.Base() : "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/";
        SetCurrentSettings(s);
        RunWindow({
            Ready(),
            Do([&] {
                EXPECT_EQ(Selected("agentaccount"), c.chosen && std::string(c.chosen) == "agentaccount");
                EXPECT_EQ(Selected("ownaccount"), c.chosen && std::string(c.chosen) == "ownaccount");
                const int mode = !c.chosen                                 ? Accountset::kUnknownMode
                                 : std::string(c.chosen) == "agentaccount" ? Accountset::kAgentAccount
                                                                           : Accountset::kOwnAccount;
                EXPECT_EQ(window_->ChosenMode(), mode);
                EXPECT_EQ(window_->SavedMode(), mode);
                EXPECT_EQ(Page(), mode == Accountset::kOwnAccount ? 1 : 0);
                ExpectValues(Shown(), c.valuesShown ? kShop : MerchantValues{});
                EXPECT_FALSE(SaveEnabled());
            }),
        });
        EXPECT_EQ(peer.CountFor("/apc.do") - before, c.reachable ? 1u : 0u);
        UseService();
    }
}

TEST_F(AccountsetTest, ChoosingTheOwnAccountLoadsItAndChoosingBackNeedsNoRequest) {
    RunWindow({
        Ready(),
        Do([this] {
            // A new publisher sells through the agent account.
            EXPECT_TRUE(Selected("agentaccount"));
            EXPECT_EQ(Page(), 0);
            EXPECT_FALSE(SaveEnabled());
            EXPECT_EQ(Served("get"), 1);
            Screenshot(hwnd_, "accountset-agent-empty");
        }),
        Click("ownaccount"),
        Served("get", 2),
        Ready(),
        Do([this] {
            EXPECT_TRUE(Selected("ownaccount"));
            EXPECT_FALSE(Selected("agentaccount"));
            EXPECT_EQ(Page(), 1);
            EXPECT_EQ(window_->ChosenMode(), Accountset::kOwnAccount);
            EXPECT_EQ(window_->SavedMode(), Accountset::kAgentAccount);
            EXPECT_TRUE(SaveEnabled());
            ExpectValues(Shown(), MerchantValues{});
            EXPECT_TRUE(As<CEditUI>(Control(hwnd_, "rsa_private"))->IsPasswordMode());
            Screenshot(hwnd_, "accountset-own-empty");
        }),
        // Clicking the chosen option again loads nothing over what may have been typed.
        Click("ownaccount"),
        Click("agentaccount"),
        Ready(),
        Do([this] {
            EXPECT_EQ(Page(), 0);
            EXPECT_FALSE(SaveEnabled());
            EXPECT_EQ(window_->ChosenMode(), Accountset::kAgentAccount);
        }),
        Click("agentaccount"),
        Ready(),
        Do([this] { EXPECT_FALSE(SaveEnabled()); }),
    });
    EXPECT_FALSE(service_->WaitForLog("(get for user", 3, std::chrono::milliseconds(300)));
    EXPECT_EQ(Served("update"), 0);
}

TEST_F(AccountsetTest, StoredValuesComeBackInANewWindowAndThePrivateKeyNeverLiesOnDiskInTheClear) {
    MerchantValues changed = kShop;
    changed.seller = "sales@shop.example.com";
    RunWindow(Join({
        {Ready(), Click("ownaccount"), Served("get", 2), Ready()},
        FillAll(kShop),
        {Do([this] {
             EXPECT_TRUE(SaveEnabled());
             Screenshot(hwnd_, "accountset-own-filled");
         }),
         Click("savebtn"), Served("update", 1), Ready(), Do([this] {
             EXPECT_FALSE(SaveEnabled());
             EXPECT_EQ(window_->SavedMode(), Accountset::kOwnAccount);
             ExpectValues(Shown(), kShop);
         }),
         // An edited value is stored under the unchanged mode too.
         Fill("seller", changed.seller), Do([this] { EXPECT_TRUE(SaveEnabled()); }), Click("savebtn"),
         Served("update", 2), Ready(), Do([this] { EXPECT_FALSE(SaveEnabled()); })},
    }));
    RunWindow({
        Ready(),
        Do([&] {
            EXPECT_TRUE(Selected("ownaccount"));
            EXPECT_EQ(Page(), 1);
            ExpectValues(Shown(), changed);
            EXPECT_FALSE(SaveEnabled());
        }),
        Click("agentaccount"),
        Do([this] { EXPECT_TRUE(SaveEnabled()); }),
        Click("savebtn"),
        Served("update", 3),
        Ready(),
        Do([this] {
            EXPECT_FALSE(SaveEnabled());
            EXPECT_EQ(window_->SavedMode(), Accountset::kAgentAccount);
        }),
    });
    // The agent account keeps the own account's values for a later change back.
    RunWindow({
        Ready(),
        Do([&] {
            EXPECT_TRUE(Selected("agentaccount"));
            EXPECT_EQ(Page(), 0);
            ExpectValues(Shown(), changed);
            Screenshot(hwnd_, "accountset-agent-filled");
        }),
    });
    EXPECT_FALSE(std::filesystem::exists(CThreadCheckAccount::RequestPath()));
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home_->path())) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(content.find(kShop.privateKey), std::string::npos) << entry.path();
    }
    EXPECT_EQ(service_->log().find(kShop.privateKey), std::string::npos);
}

// --- Saving: checks, "保存", values kept as they are

TEST_F(AccountsetTest, OwnAccountValuesAreCheckedInOrderBeforeAnythingIsSent) {
    struct Case {
        const char* what;
        MerchantValues values;
        std::string message;
    };
    const Case cases[] = {
        {"partner", {"", kShop.seller, kShop.privateKey, kShop.publicKey}, "未填写合作商户ID"},
        {"seller", {kShop.partner, "", kShop.privateKey, kShop.publicKey}, "未填写账户ID"},
        {"private-key", {kShop.partner, kShop.seller, "", kShop.publicKey}, "未填写商户私钥"},
        {"public-key", {kShop.partner, kShop.seller, kShop.privateKey, ""}, "未填写支付宝公钥"},
        // The first missing value is the one reported.
        {"all", {"", "", "", ""}, "未填写合作商户ID"},
        {"keys", {kShop.partner, kShop.seller, "", ""}, "未填写商户私钥"},
    };
    Steps steps{Ready(), Click("ownaccount"), Served("get", 2), Ready()};
    for (const Case& c : cases) {
        steps.push_back(Do([] {}));
        for (Step& s : FillAll(c.values)) steps.push_back(std::move(s));
        steps.push_back(Click("savebtn"));
        for (Step& s : Answer(c.message, std::string("accountset-missing-") + c.what)) steps.push_back(std::move(s));
    }
    steps.push_back(Ready());
    steps.push_back(Do([this] {
        EXPECT_TRUE(SaveEnabled());
        EXPECT_EQ(window_->SavedMode(), Accountset::kAgentAccount);
    }));
    RunWindow(std::move(steps));
    EXPECT_EQ(captions_, std::vector<std::string>(std::size(cases), "警告"));
    EXPECT_EQ(Served("update"), 0);
}

TEST_F(AccountsetTest, SaveIsEnabledExactlyWhileSomethingDiffersAndStaysSoAfterAFailedStore) {
    MerchantValues other = kShop;
    other.privateKey = "MIICXAIBAAKBgQ-another-private";
    RunWindow(Join({
        {Ready(), Do([this] { EXPECT_FALSE(SaveEnabled()); }), Click("ownaccount"), Served("get", 2), Ready(),
         Do([this] { EXPECT_TRUE(SaveEnabled()); })},
        FillAll(kShop),
        {Click("savebtn"), Served("update", 1), Ready(), Do([this] { EXPECT_FALSE(SaveEnabled()); }),
         // Typing enables it; typing the stored text back disables it again.
         Fill("seller", "x"), Do([this] { EXPECT_TRUE(SaveEnabled()); }), Fill("seller", kShop.seller),
         Do([this] { EXPECT_FALSE(SaveEnabled()); }),
         // Leaving a changed key counts as well.
         Fill("rsa_private", other.privateKey), Click("rsa_alipay_public"), Do([this] {
             EXPECT_TRUE(SaveEnabled());
             EXPECT_TRUE(service_->SetFaults("fail-500=/apc.do"));
         }),
         Click("savebtn")},
        Answer("保存失败，请检查网络连接后重试！", "accountset-store-failed"),
        {Ready(), Do([&] {
             EXPECT_TRUE(SaveEnabled());
             EXPECT_EQ(window_->SavedMode(), Accountset::kOwnAccount);
             ExpectValues(Shown(), other);
         }),
         // A changed mode that does not arrive is not taken as stored either.
         Click("agentaccount"), Click("savebtn")},
        Answer("保存失败，请检查网络连接后重试！", "accountset-store-failed-mode"),
        {Ready(), Do([this] {
             EXPECT_TRUE(SaveEnabled());
             EXPECT_EQ(window_->SavedMode(), Accountset::kOwnAccount);
             EXPECT_TRUE(service_->SetFaults("clear-500=1"));
         }),
         Click("savebtn"), Served("update", 2), Ready(), Do([this] {
             EXPECT_FALSE(SaveEnabled());
             EXPECT_EQ(window_->SavedMode(), Accountset::kAgentAccount);
         })},
    }));
    EXPECT_EQ(captions_, (std::vector<std::string>{"错误信息", "错误信息"}));
    RunWindow({
        Ready(),
        Do([&] {
            EXPECT_TRUE(Selected("agentaccount"));
            ExpectValues(Shown(), other);
        }),
    });
}

// Keys stored with line breaks (from key files through the command line) come back exactly;
// "保存" has nothing to store until something is edited, and storing an edited value sends
// every value that was not edited exactly as the service has it, even where an edit cannot
// show it exactly (other line breaks, more than the field takes).
TEST_F(AccountsetTest, StoredValuesThatWereNotEditedAreNeverRewritten) {
    const MerchantValues pem{kShop.partner, kShop.seller, Pem("PRIVATE KEY", 14, 7), Pem("PUBLIC KEY", 4, 11)};
    MerchantValues crlf = pem;
    crlf.privateKey = WithCrLf(pem.privateKey);
    crlf.publicKey = WithCrLf(pem.publicKey);
    MerchantValues longPartner = pem;
    longPartner.partner = "2088" + std::string(76, '7');
    struct Case {
        const char* what;
        MerchantValues stored;
        bool shownExactly;
    };
    const Case cases[] = {
        {"pem", pem, true},
        {"crlf", crlf, false},
        {"long-partner", longPartner, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StoreAtService(Accountset::kOwnAccount, c.stored);
        const int updates = Served("update");
        const std::string seller = std::string("sales-") + c.what + "@shop.example.com";
        RunWindow({
            Ready(),
            Do([&] {
                EXPECT_TRUE(Selected("ownaccount"));
                if (c.shownExactly) ExpectValues(Shown(), c.stored);
                EXPECT_FALSE(SaveEnabled());
                if (c.shownExactly) Screenshot(hwnd_, "accountset-own-pem");
            }),
            // Passing through the fields edits nothing.
            Click("rsa_private"),
            Click("rsa_alipay_public"),
            Click("partner"),
            Do([&] {
                EXPECT_FALSE(SaveEnabled());
                if (c.shownExactly) Screenshot(hwnd_, "accountset-own-pem-focused");
            }),
            Fill("seller", seller),
            Do([this] { EXPECT_TRUE(SaveEnabled()); }),
            Click("savebtn"),
            Served("update", updates + 1),
            Ready(),
            Do([this] { EXPECT_FALSE(SaveEnabled()); }),
        });
        MerchantValues expected = c.stored;
        expected.seller = seller;
        ExpectValues(StoredAtService(), expected);
    }
    // A key typed line by line keeps its breaks: Enter starts a new line in a key field.
    StoreAtService(Accountset::kOwnAccount, pem);
    const int updates = Served("update");
    RunWindow({
        Ready(),
        Fill("rsa_alipay_public", "-----BEGIN PUBLIC KEY-----"),
        Do([this] { PressKey(hwnd_, SDLK_RETURN); }),
        Do([this] { TypeHere("MIGfMA0GCSqGSIb3DQEB"); }),
        Do([this] { PressKey(hwnd_, SDLK_RETURN); }),
        Do([this] { TypeHere("-----END PUBLIC KEY-----"); }),
        Do([this] {
            EXPECT_EQ(TextOf(hwnd_, "rsa_alipay_public"),
                      "-----BEGIN PUBLIC KEY-----\nMIGfMA0GCSqGSIb3DQEB\n-----END PUBLIC KEY-----");
            EXPECT_EQ(Focused(), "rsa_alipay_public");
            EXPECT_TRUE(SaveEnabled());
            Screenshot(hwnd_, "accountset-own-key-typed");
        }),
        Click("savebtn"),
        Served("update", updates + 1),
        Ready(),
    });
    MerchantValues expected = pem;
    expected.publicKey = "-----BEGIN PUBLIC KEY-----\nMIGfMA0GCSqGSIb3DQEB\n-----END PUBLIC KEY-----";
    ExpectValues(StoredAtService(), expected);
}

// --- Window: keys, help, the skin, closing

TEST_F(AccountsetTest, TabMovesThroughTheOwnAccountFieldsAndLeavesOtherKeysAlone) {
    RunWindow({
        Ready(),
        Click("ownaccount"),
        Served("get", 2),
        Ready(),
        Click("partner"),
        Do([this] { PressKey(hwnd_, SDLK_TAB); }),
        Do([this] {
            EXPECT_EQ(Focused(), "seller");
            PressKey(hwnd_, SDLK_TAB);
        }),
        Do([this] {
            EXPECT_EQ(Focused(), "rsa_private");
            // Enter in a key field is a line break; Tab still goes on to the next field.
            PressKey(hwnd_, SDLK_RETURN);
        }),
        Do([this] {
            EXPECT_EQ(Focused(), "rsa_private");
            EXPECT_EQ(TextOf(hwnd_, "rsa_private"), "\n");
            PressKey(hwnd_, SDLK_TAB);
        }),
        Do([this] {
            EXPECT_EQ(Focused(), "rsa_alipay_public");
            EXPECT_EQ(TextOf(hwnd_, "rsa_alipay_public"), "");
            // Past the last field the toolkit's own order goes on.
            PressKey(hwnd_, SDLK_TAB);
        }),
        Do([this] {
            EXPECT_EQ(Focused(), "help");
            // What the main window's key filter calls while this window is open.
            struct Case {
                const char* focus;
                WPARAM key;
                bool handled;
                const char* after;
            };
            const Case cases[] = {
                {"partner", VK_TAB, true, "seller"},
                {"rsa_private", VK_TAB, true, "rsa_alipay_public"},
                {"rsa_alipay_public", VK_TAB, false, "rsa_alipay_public"},
                {"help", VK_TAB, false, "help"},
                {"partner", 'A', false, "partner"},
                {"seller", VK_RETURN, false, "seller"},
            };
            for (const Case& c : cases) {
                SCOPED_TRACE(std::string(c.focus) + " " + std::to_string(c.key));
                window_->PaintManager().SetFocus(Control(hwnd_, c.focus));
                bool handled = !c.handled;
                window_->HandleKeyDown(c.key, handled);
                EXPECT_EQ(handled, c.handled);
                EXPECT_EQ(Focused(), c.after);
            }
            ClickControl(Control(hwnd_, "seller"));
        }),
        // Shift+Tab goes back the default way.
        Do([this] { PressKey(hwnd_, SDLK_TAB, KMOD_LSHIFT); }),
        Do([this] { EXPECT_EQ(Focused(), "partner"); }),
    });
}

TEST_F(AccountsetTest, HelpOpensTheConfiguredDocumentAndEscapeOrCancelCloses) {
    Settings s = CurrentSettings();
    s.merchantHelpUrl = "https://help.example.com/alipay/notify.pdf";
    SetCurrentSettings(s);
    RunWindow({Ready(), Click("help"), Ready(), Do([this] { EXPECT_EQ(opened_.size(), 1u); })});
    EXPECT_EQ(opened_, std::vector<std::string>{s.merchantHelpUrl});
    // Escape closes it like "取消" (which closes every window of this test).
    RunWindow({Ready(), Do([this] { PressKey(hwnd_, SDLK_ESCAPE); }), [this] { return !IsWindow(hwnd_); }});
}

TEST_F(AccountsetTest, TheSkinHoldsEveryControlTheWindowUsesByItsKind) {
    const std::pair<const char*, const char*> controls[] = {
        {"agentaccount", "Option"}, {"ownaccount", "Option"}, {"switch", "TabLayout"},       {"partner", "Edit"},
        {"seller", "Edit"},         {"rsa_private", "Edit"},  {"rsa_alipay_public", "Edit"}, {"savebtn", "Button"},
        {"cancelbtn", "Button"},    {"help", "Button"},
    };
    RunWindow({
        Ready(),
        Do([&] {
            EXPECT_EQ(GetWindowClassName(hwnd_), "AccountsetWnd");
            for (const auto& [name, kind] : controls) {
                CControlUI* control = Control(hwnd_, name);
                ASSERT_NE(control, nullptr) << name;
                EXPECT_NE(control->GetInterface(kind), nullptr) << name;
            }
            // Keys are far longer than a one-line edit's usual limit, and PEM text has lines.
            for (const char* key : {"rsa_private", "rsa_alipay_public"}) {
                auto* edit = As<CEditUI>(Control(hwnd_, key));
                EXPECT_EQ(edit->GetMaxChar(), 0u) << key;
                EXPECT_TRUE(edit->IsMultiLine()) << key;
                EXPECT_EQ(edit->IsPasswordMode(), std::string(key) == "rsa_private") << key;
            }
            for (const char* field : {"partner", "seller"})
                EXPECT_FALSE(As<CEditUI>(Control(hwnd_, field))->IsMultiLine()) << field;
        }),
    });
}

TEST_F(AccountsetTest, ClosingTheWindowWhileARequestWaitsEndsTheWaitWithIt) {
    for (const char* during : {"load", "save"}) {
        SCOPED_TRACE(during);
        auto gets = std::make_shared<int>(0);
        Steps before{Ready(), Do([this, gets] { *gets = Served("get"); }), Click("ownaccount"),
                     [this, gets] { return Served("get") > *gets; }, Ready()};
        if (std::string(during) == "save") {
            for (Step& s : FillAll(kShop)) before.push_back(std::move(s));
        }
        RunWindow(Join({
            std::string(during) == "load" ? Steps{Ready()} : before,
            {Do([this] { EXPECT_TRUE(service_->SetFaults("delay-ms=1500")); }),
             Click(std::string(during) == "load" ? "ownaccount" : "savebtn"),
             [] { return FindWindowOfClass("CProgressWnd") != nullptr; },
             // As the main window does at log-out.
             Do([this] { DestroyWindow(hwnd_); }),
             [this] { return !IsWindow(hwnd_) && FindWindowOfClass("CProgressWnd") == nullptr; }},
        }));
        EXPECT_TRUE(service_->SetFaults("delay-ms=0"));
    }
}
