// The login window against the development service, driven by input as a person drives it.
#include "ui/CLoginWnd.h"

#include "app/Settings.h"
#include "store/LocalDatabase.h"
#include "support/store/StoredUsers.h"
#include "support/platform/TestPeer.h"
#include "support/ui/UiTestKit.h"
#include "toolkit/CContainerUI.h"
#include "toolkit/COptionUI.h"
#include "toolkit/WindowApi.h"

using namespace vell;
using namespace vell::test;

namespace {

struct FakeSink : SignInSink {
    std::string name, id;
    void SetSignedInUser(const std::string& n, const std::string& i) override {
        name = n;
        id = i;
    }
};

class LoginWndTest : public UiTest {
protected:
    // Opens the login window modally and plays the steps in it; the result variable after it
    // closed, or -99 when the steps closed it without writing one.
    int RunLogin(std::vector<ScriptedSteps::Step> steps) {
        int result = -99;
        // The window writes its outcome into result when it closes and reports the signed-in
        // account to sink_. The fixture keeps sink_ for its whole life, so a test that runs the
        // window more than once sees the last successful sign-in unless it resets the sink.
        auto* window = new CLoginWnd(&result, &sink_);
        HWND hwnd = window->Create(nullptr, "Quillora", WS_VISIBLE | WS_OVERLAPPEDWINDOW, 0, 0, 0, 366, 272);
        EXPECT_NE(hwnd, nullptr);
        // Without a window there is nothing to run. The EXPECT above already records the failure,
        // so RunLogin returns the untouched -99.
        if (!hwnd) return result;
        // The script is set up before the modal loop starts, because its steps are played while
        // that loop runs. The steps fill in and read the caller's hwnd, which stays alive until
        // RunLogin returns.
        ScriptedSteps script(std::move(steps));
        // The modal loop only runs while the window still exists.
        if (IsWindow(hwnd)) window->ShowModal();
        EXPECT_TRUE(script.Finished()) << "the window closed before its steps ended";
        // Clears the quit state the closed window left behind, so a later RunLogin in the same
        // test, as in the case loops, can run its own modal loop.
        ResetQuit();
        return result;
    }

    // The newest error bar's text, or empty without one.
    static std::string ErrorBar(HWND hwnd) {
        // Error bars are added as children of mainLayout's parent, so the newest one is that
        // parent's last item.
        CControlUI* main = Control(hwnd, "mainLayout");
        auto* root = main ? As<CContainerUI>(main->GetParent()) : nullptr;
        if (!root) return "";
        // GetCount() - 1 is never negative here, because mainLayout itself is one of root's items.
        CControlUI* last = root->GetItemAt(root->GetCount() - 1);
        // If the last item is anything but an error bar, no bar is showing and the text is empty.
        return last && last->GetName() == "errorBar" ? last->GetText() : "";
    }

    static bool Selected(HWND hwnd, const char* name) {
        // As yields null for a missing control or one that is not an option, and then the answer
        // is false.
        auto* option = As<COptionUI>(Control(hwnd, name));
        return option && option->IsSelected();
    }

    // A step is a function that returns whether it is done. This one polls until the login window
    // exists and stores its handle through the reference, so later steps in the same script can
    // use it.
    ScriptedSteps::Step Find(HWND& hwnd) {
        return [&hwnd] { return (hwnd = FindWindowOfClass("LoginWnd")) != nullptr; };
    }
    static ScriptedSteps::Step Do(std::function<void()> f) { return test::Do(std::move(f)); }
    // Until hands the condition over unchanged as the step's answer, so the script keeps calling
    // it until it returns true.
    static ScriptedSteps::Step Until(std::function<bool()> f) { return f; }

    // The stored accounts as the window reads them.
    static std::vector<StoredUser> Users() {
        // Opens its own connection to the local database, reads the rows as StoredUser records,
        // and closes the connection again. StoredUsers() gives the same rows as columns of strings
        // instead.
        sqlite3* db = nullptr;
        OpenLocalDatabase(&db);
        std::vector<StoredUser> users = test::StoredUsersOf(db);
        CloseLocalDatabase(db);
        return users;
    }

    FakeSink sink_;
};

}  // namespace

TEST_F(LoginWndTest, ShowsTheErrorOfEveryFailedSignIn) {
    RegisterAccount("writer@example.com", "secret1");
    struct Case {
        const char* what;
        std::string name, password;
        // A query string handed to the service's SetFaults; an empty string leaves the service as
        // it is.
        std::string faults;          // service faults while signing in
        // "peer" points the window at the TestPeer below, "closed" at a local port nothing listens
        // on; for "closed" the case expects the 404 text.
        const char* base = nullptr;  // another service instead of ours
        std::string expected;
    };
    const Case cases[] = {
        {"no name", "", "secret1", "", nullptr, "请输入账号"},
        {"no password", "writer@example.com", "", "", nullptr, "请输入密码"},
        {"wrong password", "writer@example.com", "wrong1", "", nullptr, "密码输入错误，请重新输入"},
        {"unknown account", "nobody@example.com", "secret1", "", nullptr, "该账号不存在！"},
        {"not activated", "writer@example.com", "secret1", "inactive=writer@example.com", nullptr, "该账号尚未激活！"},
        {"expired", "writer@example.com", "secret1", "expired=writer@example.com", nullptr, "系统使用权限已到期！"},
        {"server error", "writer@example.com", "secret1", "fail-500=/vell/login.do", nullptr,
         "服务器出错！错误代码：500"},
        {"no service", "writer@example.com", "secret1", "", "closed", "服务器出错！错误代码：404"},
        {"reply without status", "writer@example.com", "secret1", "", "peer", "登录失败，请检查网络连接是否正常！"},
    };
    TestPeer peer;
    // The peer answers the sign-in path with a bare HTML page. The "reply without status" case
    // expects the general network failure text for it.
    peer.Reply("/vell/login.do", "<html><body>proxy error</body></html>");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.faults.empty()) {
            ASSERT_TRUE(service_->SetFaults(c.faults));
        }
        if (c.base) {
            Settings s = CurrentSettings();
            s.serviceBaseUrl =
                std::string(c.base) == "peer" ? peer.Base() : "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/";
            SetCurrentSettings(s);
        }
        HWND hwnd = nullptr;
        std::string shown;
        // The script waits after the click until an error bar shows, copying its text into shown,
        // and only then closes the window.
        int result = RunLogin({
            Find(hwnd),
            Do([&] { TypeInto(Control(hwnd, "username"), c.name); }),
            Do([&] { TypeInto(Control(hwnd, "password"), c.password); }),
            Do([&] { ClickControl(Control(hwnd, "loginbtn")); }),
            Until([&] { return !(shown = ErrorBar(hwnd)).empty(); }),
            Do([&] {
                // Only one case saves a screenshot, so the picture is taken once.
                if (std::string(c.what) == "wrong password") Screenshot(hwnd, "login-error-bar");
                ClickControl(Control(hwnd, "closebtn"));
            }),
        });
        EXPECT_EQ(shown, c.expected);
        // Leaving through the close button gives kSignInQuit, and the empty id shows that no
        // sign-in reached the sink.
        EXPECT_EQ(result, kSignInQuit);
        EXPECT_TRUE(sink_.id.empty());
        // Undoes every case's faults before the next case: clear-500 stops the 500 replies and
        // active reactivates the account. The '@' is written as %40 because it sits inside a query
        // value. UseService points the settings back at the development service after the "peer"
        // and "closed" cases.
        ASSERT_TRUE(service_->SetFaults("clear-500=1&active=writer%40example.com"));
        UseService();
    }
}

TEST_F(LoginWndTest, StoresTheFlagsChosenAndThePasswordOnlyWhenRemembered) {
    struct Case {
        const char* what;
        bool remember, autoLogin;
        std::vector<std::string> row;  // name, password, remember, auto, recent
    };
    const Case cases[] = {
        {"plain", false, false, {"a@example.com", "", "0", "0", "1"}},
        {"remembered", true, false, {"a@example.com", "secret1", "1", "0", "1"}},
        // Automatic sign-in also selects "remember".
        {"automatic", false, true, {"a@example.com", "secret1", "1", "1", "1"}},
    };
    std::string id = RegisterAccount("a@example.com", "secret1");
    StoreUser("b@example.com", "", "0", "0", "1");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HWND hwnd = nullptr;
        int result = RunLogin({
            Find(hwnd),
            Do([&] { TypeInto(Control(hwnd, "username"), "a@example.com"); }),
            Do([&] { TypeInto(Control(hwnd, "password"), "secret1"); }),
            Do([&] {
                if (c.remember) ClickControl(Control(hwnd, "rememberpassword"));
                if (c.autoLogin) ClickControl(Control(hwnd, "autologin"));
            }),
            Do([&] {
                EXPECT_EQ(Selected(hwnd, "rememberpassword"), c.remember || c.autoLogin);
                ClickControl(Control(hwnd, "loginbtn"));
            }),
        });
        EXPECT_EQ(result, kSignInDone);
        EXPECT_EQ(sink_.name, "a@example.com");
        EXPECT_EQ(sink_.id, id);
        auto users = StoredUsers();
        ASSERT_EQ(users.size(), 2u);
        EXPECT_EQ(users[0], (std::vector<std::string>{"b@example.com", "", "0", "0", "0"}));
        // a is the second row, with the password stored only when remember is selected.
        EXPECT_EQ(users[1], c.row);
        // The next case starts from a store without this account.
        sqlite3* db = nullptr;
        OpenLocalDatabase(&db);
        DeleteUser(db, "a@example.com");
        SetRecentLogin(db, "b@example.com", true);
        CloseLocalDatabase(db);
    }
}

TEST_F(LoginWndTest, SignsInByItselfForAnAutomaticAccount) {
    std::string id = RegisterAccount("auto@example.com", "secret1");
    StoreUser("auto@example.com", "secret1", "1", "1", "1");
    // No steps: the window signs in by itself and closes with kSignInDone. WaitForLog then
    // confirms that the request reached the service.
    int result = RunLogin({});
    EXPECT_EQ(result, kSignInDone);
    EXPECT_EQ(sink_.name, "auto@example.com");
    EXPECT_EQ(sink_.id, id);
    EXPECT_TRUE(service_->WaitForLog("/vell/login.do"));
}

TEST_F(LoginWndTest, FillsInTheRecentAccountAndItsRememberedPassword) {
    StoreUser("old@example.com", "pw-old", "1", "0", "1");
    StoreUser("new@example.com", "pw-new", "1", "0", "1");
    StoreUser("forgetful@example.com", "", "0", "0", "0");
    HWND hwnd = nullptr;
    RunLogin({
        Find(hwnd),
        Do([&] {
            // Two rows say "recent": the later one wins.
            EXPECT_EQ(TextOf(hwnd, "username"), "new@example.com");
            EXPECT_EQ(TextOf(hwnd, "password"), "pw-new");
            EXPECT_TRUE(Selected(hwnd, "rememberpassword"));
            Screenshot(hwnd, "login-filled");
            // Typing a name that remembers nothing and leaving the field changes nothing.
            TypeInto(Control(hwnd, "username"), "forgetful@example.com");
        }),
        Do([&] { ClickControl(Control(hwnd, "password")); }),
        Do([&] {
            EXPECT_EQ(TextOf(hwnd, "password"), "pw-new");
            TypeInto(Control(hwnd, "username"), "old@example.com");
        }),
        Do([&] { ClickControl(Control(hwnd, "password")); }),
        Do([&] {
            EXPECT_EQ(TextOf(hwnd, "password"), "pw-old");
            ClickControl(Control(hwnd, "closebtn"));
        }),
    });
}

TEST_F(LoginWndTest, DropDownSelectsAndDeletesStoredAccounts) {
    StoreUser("first@example.com", "pw1", "1", "0", "0");
    StoreUser("second@example.com", "", "0", "0", "0");
    HWND hwnd = nullptr;
    // Looks the list up on every call instead of keeping one pointer, since its rows are read
    // again after every step.
    auto rows = [&hwnd] { return As<CContainerUI>(Control(hwnd, "userList")); };
    RunLogin({
        Find(hwnd),
        Do([&] {
            EXPECT_FALSE(Control(hwnd, "listLayout")->IsVisible());
            Screenshot(hwnd, "login-empty");
            ClickControl(Control(hwnd, "listBtn"));
        }),
        Do([&] {
            EXPECT_TRUE(Control(hwnd, "listLayout")->IsVisible());
            ASSERT_EQ(rows()->GetCount(), 2);
            auto* first = As<CContainerUI>(rows()->GetItemAt(0));
            // The row's first child shows the name with a leading space.
            EXPECT_EQ(first ? first->GetItemAt(0)->GetText() : "", " first@example.com");
            Screenshot(hwnd, "login-dropdown");
            // Clicking a row's first child picks that account: the list closes, and the name,
            // password and remember option are filled in.
            ClickControl(As<CContainerUI>(rows()->GetItemAt(0))->GetItemAt(0));
        }),
        Do([&] {
            EXPECT_FALSE(Control(hwnd, "listLayout")->IsVisible());
            EXPECT_EQ(TextOf(hwnd, "username"), "first@example.com");
            EXPECT_EQ(TextOf(hwnd, "password"), "pw1");
            EXPECT_TRUE(Selected(hwnd, "rememberpassword"));
            ClickControl(Control(hwnd, "listBtn"));
        }),
        Do([&] {
            // The second row's delete button.
            ClickControl(As<CContainerUI>(rows()->GetItemAt(1))->GetItemAt(1));
        }),
        Do([&] {
            EXPECT_FALSE(Control(hwnd, "listLayout")->IsVisible());
            // Deleting a row also closes the list, and one row is left.
            EXPECT_EQ(rows()->GetCount(), 1);
            ClickControl(Control(hwnd, "listBtn"));  // open
        }),
        Do([&] {
            EXPECT_TRUE(Control(hwnd, "listLayout")->IsVisible());
            // Moving the focus anywhere but the list closes it.
            ClickControl(Control(hwnd, "password"));
        }),
        Do([&] {
            EXPECT_FALSE(Control(hwnd, "listLayout")->IsVisible());
            ClickControl(Control(hwnd, "closebtn"));
        }),
    });
    // The deletion reached the store: only the first account remains.
    auto users = Users();
    ASSERT_EQ(users.size(), 1u);
    EXPECT_EQ(users[0].name, "first@example.com");
}

TEST_F(LoginWndTest, EditsKeepTheirKeysAndOneEnterSignsInOnce) {
    RegisterAccount("keys@example.com", "secret1");
    HWND hwnd = nullptr;
    int result = RunLogin({
        Find(hwnd),
        Do([&] { TypeInto(Control(hwnd, "username"), "keys@example.comX"); }),
        Do([&] { PressKey(hwnd, SDLK_BACKSPACE); }),
        Do([&] {
            EXPECT_EQ(TextOf(hwnd, "username"), "keys@example.com");
            TypeInto(Control(hwnd, "password"), "secret1");
        }),
        Do([&] { PressKey(hwnd, SDLK_RETURN); }),
    });
    EXPECT_EQ(result, kSignInDone);
    EXPECT_TRUE(service_->WaitForLog("/vell/login.do"));
    // Asking for a second request to the sign-in path within 300 ms must fail, so the single Enter
    // signed in exactly once.
    EXPECT_FALSE(service_->WaitForLog("/vell/login.do", 2, std::chrono::milliseconds(300)));
}

TEST_F(LoginWndTest, ARememberedPasswordFollowsTheOneThatWorked) {
    RegisterAccount("moved@example.com", "new-secret");
    StoreUser("moved@example.com", "old-secret", "1", "0", "1");
    StoreUser("plain@example.com", "", "0", "0", "0");
    HWND hwnd = nullptr;
    // Nothing is typed into the username: the window fills in the recent account, and only the
    // password is replaced by the new one.
    int result = RunLogin({
        Find(hwnd),
        Do([&] { TypeInto(Control(hwnd, "password"), "new-secret"); }),
        Do([&] { ClickControl(Control(hwnd, "loginbtn")); }),
    });
    EXPECT_EQ(result, kSignInDone);
    auto users = StoredUsers();
    ASSERT_EQ(users.size(), 2u);
    // The stored password follows the one that just worked, and the row's flags stay as they were.
    EXPECT_EQ(users[0], (std::vector<std::string>{"moved@example.com", "new-secret", "1", "0", "1"}));
    // Clearing "remember" forgets the password too.
    sqlite3* db = nullptr;
    OpenLocalDatabase(&db);
    ClearRemember(db, "moved@example.com");
    CloseLocalDatabase(db);
    EXPECT_EQ(Users()[0].password, "");
}

// An automatic sign-in that fails leaves the window as the publisher would have filled it:
// the stored name and password, and neither option selected.
TEST_F(LoginWndTest, AFailedAutomaticSignInShowsTheStoredAccountWithNothingSelected) {
    RegisterAccount("auto@example.com", "secret1");
    // The stored password no longer matches the account's, so the automatic sign-in fails with the
    // wrong-password error.
    StoreUser("auto@example.com", "outdated", "1", "1", "1");
    HWND hwnd = nullptr;
    std::string shown;
    int result = RunLogin({
        Find(hwnd),
        Until([&] { return !(shown = ErrorBar(hwnd)).empty(); }),
        Do([&] {
            EXPECT_EQ(TextOf(hwnd, "username"), "auto@example.com");
            EXPECT_EQ(TextOf(hwnd, "password"), "outdated");
            EXPECT_FALSE(Selected(hwnd, "rememberpassword"));
            EXPECT_FALSE(Selected(hwnd, "autologin"));
            Screenshot(hwnd, "login-automatic-failed");
            ClickControl(Control(hwnd, "closebtn"));
        }),
    });
    EXPECT_EQ(shown, "密码输入错误，请重新输入");
    EXPECT_EQ(result, kSignInQuit);
    EXPECT_TRUE(sink_.id.empty());
}

// Clearing "记住密码" forgets the password; ticking "自动登录" afterwards cannot bring it back.
// Such a row never signs in by itself: the window opens with the name and the options as stored,
// and the next sign-in that works stores the password, so the start after it is automatic.
TEST_F(LoginWndTest, AnAutomaticAccountWithoutAPasswordWaitsForTheNextSignIn) {
    std::string id = RegisterAccount("keen@example.com", "secret1");
    StoreUser("keen@example.com", "secret1", "1", "0", "1");
    StoreUser("other@example.com", "", "0", "0", "0");
    HWND hwnd = nullptr;
    RunLogin({
        Find(hwnd),
        Do([&] {
            EXPECT_EQ(TextOf(hwnd, "password"), "secret1");
            EXPECT_TRUE(Selected(hwnd, "rememberpassword"));
            ClickControl(Control(hwnd, "rememberpassword"));
        }),
        Do([&] { ClickControl(Control(hwnd, "autologin")); }),
        Do([&] {
            EXPECT_TRUE(Selected(hwnd, "rememberpassword"));
            EXPECT_TRUE(Selected(hwnd, "autologin"));
            ClickControl(Control(hwnd, "closebtn"));
        }),
    });
    EXPECT_EQ(StoredUsers()[0], (std::vector<std::string>{"keen@example.com", "", "1", "1", "1"}));

    const std::size_t signIns = service_->log().size();
    hwnd = nullptr;
    int result = RunLogin({
        Find(hwnd),
        Do([&] {
            EXPECT_EQ(TextOf(hwnd, "username"), "keen@example.com");
            EXPECT_EQ(TextOf(hwnd, "password"), "");
            EXPECT_TRUE(Selected(hwnd, "rememberpassword"));
            EXPECT_TRUE(Selected(hwnd, "autologin"));
            EXPECT_EQ(ErrorBar(hwnd), "");
            EXPECT_EQ(service_->log().find("/vell/login.do", signIns), std::string::npos);
            TypeInto(Control(hwnd, "password"), "secret1");
        }),
        Do([&] { ClickControl(Control(hwnd, "loginbtn")); }),
    });
    EXPECT_EQ(result, kSignInDone);
    EXPECT_EQ(sink_.id, id);
    auto users = StoredUsers();
    ASSERT_EQ(users.size(), 2u);
    // A sign-in that works stores the password again and keeps both options; the other row is
    // untouched.
    EXPECT_EQ(users[0], (std::vector<std::string>{"keen@example.com", "secret1", "1", "1", "1"}));
    EXPECT_EQ(users[1], (std::vector<std::string>{"other@example.com", "", "0", "0", "0"}));

    sink_ = FakeSink{};
    EXPECT_EQ(RunLogin({}), kSignInDone);
    EXPECT_EQ(sink_.id, id);
}
