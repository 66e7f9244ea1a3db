// The registration window against the development service, driven by input.
#include "ui/CRegisterWnd.h"

#include "support/ui/UiTestKit.h"
#include "toolkit/CButtonUI.h"
#include "toolkit/CContainerUI.h"
#include "toolkit/WindowApi.h"

using namespace vell;
using namespace vell::test;

namespace {

using Step = ScriptedSteps::Step;

// Keeps the last name and id the window reports as signed in. The fixture's sink lives for the
// whole test, so loops in a test share it, and an id that is still empty after a run means no
// sign-in was ever reported.
struct FakeSink : SignInSink {
    std::string name, id;
    void SetSignedInUser(const std::string& n, const std::string& i) override {
        name = n;
        id = i;
    }
};

class RegisterWndTest : public UiTest {
protected:
    // Opens the window modally and plays the steps; the result, or -99 when none was written.
    int RunRegister(std::vector<Step> steps) {
        // The window writes its result through the pointer it is given, so -99 stays only when the
        // modal loop ended without the window writing any result.
        int result = -99;
        // window_ keeps the raw pointer so that steps can read the window's carousel while the
        // modal loop is running.
        auto* window = new CRegisterWnd(&result, &sink_);
        window_ = window;
        HWND hwnd = window->Create(nullptr, "Quillora", WS_VISIBLE | WS_OVERLAPPEDWINDOW, 0, 0, 0, 712, 453);
        EXPECT_NE(hwnd, nullptr);
        // The script is built before ShowModal so that its steps run inside the modal loop. If
        // Create fails, the modal loop is skipped and Finished then reports the steps as not
        // played.
        ScriptedSteps script(std::move(steps));
        if (IsWindow(hwnd)) window->ShowModal();
        EXPECT_TRUE(script.Finished()) << "the window closed before its steps ended";
        // Called after every modal run, because the loops below call RunRegister more than once in
        // one test.
        ResetQuit();
        return result;
    }
    // Every later step reads hwnd_, so this step must come first in each script.
    Step Find() {
        return [this] { return (hwnd_ = FindWindowOfClass("VellCRegisterWnd")) != nullptr; };
    }
    Step Fill(const std::string& account, const std::string& password, const std::string& confirmation) {
        // Captures the three texts by copy, because the step runs later, after the caller's
        // temporaries are gone.
        return Do([=, this] {
            TypeInto(Control(hwnd_, "email"), account);
            TypeInto(Control(hwnd_, "password"), password);
            TypeInto(Control(hwnd_, "confirmPsw"), confirmation);
        });
    }
    // Returns the normal image of one of the dots in layoutImg. The carousel test compares it with
    // the pushed and normal image names to see which page is marked.
    std::string Indicator(int index) {
        auto* layout = As<CContainerUI>(Control(hwnd_, "layoutImg"));
        return As<CButtonUI>(layout->GetItemAt(index))->GetNormalImage();
    }

    FakeSink sink_;
    HWND hwnd_ = nullptr;
    CRegisterWnd* window_ = nullptr;  // valid while its window is open
};

}  // namespace

// One user is already stored, so the new account must be appended as the second entry, and the
// password column of the stored record stays empty.
TEST_F(RegisterWndTest, RegistersSignsInAndRemembersTheAccountWithoutItsPassword) {
    StoreUser("earlier@example.com", "", "0", "0", "1");
    int result = RunRegister({
        Find(),
        Fill("new@example.com", "secret1", "secret1"),
        Do([this] { PressKey(hwnd_, SDLK_RETURN); }),
    });
    EXPECT_EQ(result, kSignInDone);
    EXPECT_EQ(sink_.name, "new@example.com");
    EXPECT_FALSE(sink_.id.empty());
    auto users = StoredUsers();
    ASSERT_EQ(users.size(), 2u);
    EXPECT_EQ(users[1], (std::vector<std::string>{"new@example.com", "", "0", "0", "0"}));
    EXPECT_TRUE(service_->WaitForLog("/vell/register.do"));
    // Waiting for a second register.do request for 200 ms must fail, so pressing Return sends
    // exactly one request.
    EXPECT_FALSE(service_->WaitForLog("/vell/register.do", 2, std::chrono::milliseconds(200)));
}

TEST_F(RegisterWndTest, AnExistingAccountAsksWhetherToSignInInstead) {
    RegisterAccount("taken@example.com", "secret1");
    for (const char* answer : {"no", "yes"}) {
        SCOPED_TRACE(answer);
        HWND box = nullptr;
        // Clicks register, waits for the message box to show the exists text, then clicks the
        // box's button whose control name is the answer.
        std::vector<Step> steps{
            Find(),
            Fill("taken@example.com", "secret1", "secret1"),
            Do([this] { ClickControl(Control(hwnd_, "registerBtn")); }),
            [&box] {
                box = FindWindowOfClass("VellMsgBox");
                return box && TextOf(box, "msg") == "该用户存在，请直接登陆";
            },
            Do([&] { ClickControl(Control(box, answer)); }),
        };
        if (std::string(answer) == "no") {
            // "否" keeps the form open for another account.
            steps.push_back([] { return FindWindowOfClass("VellMsgBox") == nullptr; });
            steps.push_back(Do([this] {
                EXPECT_NE(FindWindowOfClass("VellCRegisterWnd"), nullptr);
                ClickControl(Control(hwnd_, "closebtn"));
            }));
        }
        int result = RunRegister(std::move(steps));
        // "yes" ends the window asking for the login window. "no" ends it only through closebtn,
        // which gives kSignInQuit.
        EXPECT_EQ(result, std::string(answer) == "yes" ? kSignInShowLogin : kSignInQuit);
        // Neither answer signs in, so the shared sink's id stays empty across both passes.
        EXPECT_TRUE(sink_.id.empty());
    }
}

TEST_F(RegisterWndTest, ShowsInputAndServiceErrorsInTheAlert) {
    struct Case {
        const char* what;
        std::string account, password, confirmation, faults;
        std::string alert;
    };
    const Case cases[] = {
        {"bad account", "someone", "secret1", "secret1", "", "邮箱或手机号格式错误！"},
        {"short password", "13812345678", "12345", "12345", "", "密码长度必须是6～20个字符！"},
        {"expired", "late@example.com", "secret1", "secret1", "expired=*", "系统使用权限已到期！"},
        {"server error", "x@example.com", "secret1", "secret1", "fail-500=/vell/register.do",
         "服务器出错！错误代码：500"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Faults are set only for the service cases. The reset after every case clears them again,
        // so a fault never reaches the next case.
        if (!c.faults.empty()) {
            ASSERT_TRUE(service_->SetFaults(c.faults));
        }
        std::string shown;
        // The alert must be hidden before any input. Its text is read on every poll, so shown
        // holds the text from the moment it became visible.
        RunRegister({
            Find(),
            Do([this] { EXPECT_FALSE(Control(hwnd_, "alert")->IsVisible()); }),
            Fill(c.account, c.password, c.confirmation),
            Do([this] { ClickControl(Control(hwnd_, "registerBtn")); }),
            [&] {
                CControlUI* alert = Control(hwnd_, "alert");
                shown = alert->GetText();
                return alert->IsVisible();
            },
            Do([&] {
                if (std::string(c.what) == "short password") Screenshot(hwnd_, "register-alert");
                ClickControl(Control(hwnd_, "closebtn"));
            }),
        });
        EXPECT_EQ(shown, c.alert);
        ASSERT_TRUE(service_->SetFaults("clear-500=1&active=*"));
    }
}

TEST_F(RegisterWndTest, ArrowsAndDotsSlideTheIntroductionPages) {
    // Pages are 410 px wide in the picture, so pages one to three show source rectangles starting
    // at x = 0, 410 and 820.
    auto showing = [this](int offset) {
        return Control(hwnd_, "introImg")->GetBkImage().find("source='" + std::to_string(offset) + ",0,") !=
               std::string::npos;
    };
    // Steps capture self by copy instead of capturing this, and reach every member through it.
    auto* self = this;
    RunRegister({
        Find(),
        Do([=] {
            EXPECT_EQ(self->Indicator(0), "registerWnd/indicatorPush.png");
            Screenshot(self->hwnd_, "register-page-1");
            ClickControl(Control(self->hwnd_, "rightImg"));
        }),
        [=] { return showing(410) && self->window_->Carousel().direction() == 0; },
        Do([=] {
            EXPECT_EQ(self->Indicator(1), "registerWnd/indicatorPush.png");
            EXPECT_EQ(self->Indicator(0), "registerWnd/indicatorNormal.png");
            Screenshot(self->hwnd_, "register-page-2");
            // Clicking the third dot goes straight to page three, without stopping on the pages in
            // between.
            ClickControl(Control(self->hwnd_, "indicator3"));
        }),
        [=] { return showing(820) && self->window_->Carousel().direction() == 0; },
        Do([=] {
            Screenshot(self->hwnd_, "register-page-3");
            // From the last page "next" slides back to the first.
            ClickControl(Control(self->hwnd_, "rightImg"));
        }),
        [=] {
            return showing(0) && self->window_->Carousel().page() == 0 && self->window_->Carousel().direction() == 0;
        },
        Do([=] { ClickControl(Control(self->hwnd_, "closebtn")); }),
    });
}
