// The registration form's checks and the introduction carousel, without windows.
#include <gtest/gtest.h>

#include "ui/IntroCarousel.h"
#include "ui/RegistrationInput.h"

using namespace vell;

// From these cases: eleven digits that start with 1 are accepted anywhere in the text. An address
// needs something before the @ and at least two characters after a dot or slash. Non-ASCII
// addresses are refused.
TEST(RegistrationInputTest, AccountsAreAddressesOrMobileNumbersFoundAnywhere) {
    struct Case {
        const char* account;
        bool accepted;
    };
    const Case cases[] = {
        {"13812345678", true},
        {"电话13812345678号", true},  // other characters around the number
        {"1381234567", false},       // ten digits
        {"23812345678", false},
        {"a@b.cn", true},
        {"a@b.c", false},  // one letter after the dot
        {"a@b/cn", true},  // "/" in place of the dot
        {"first.last_1@mail.example.com", true},
        {"a@b.c.d", true},
        {"@b.cn", false},
        {"ab.cn", false},
        {"名字@例子.中国", false},
    };
    // Streams the account so that a failing case names itself.
    for (const auto& c : cases) EXPECT_EQ(IsAccountText(c.account), c.accepted) << c.account;
}

// The first error wins: missing account, missing password, missing confirmation, account format,
// password length, and last the mismatch. So "bad" with "1" and "2" reports the format error
// before the length or the mismatch. An empty result means every check passed. Password length
// counts bytes in the UI code page: 6 to 20 bytes, where each Chinese character takes two.
TEST(RegistrationInputTest, ChecksRunInOrderAndCountPasswordBytesInTheUiCodePage) {
    struct Case {
        const char* account;
        const char* password;
        const char* confirmation;
        const char* error;
    };
    const Case cases[] = {
        {"", "", "", "请输入电子邮箱或手机号！"},
        {"bad", "", "", "请输入密码！"},
        {"bad", "123456", "", "请输入确认密码！"},
        {"bad", "1", "2", "邮箱或手机号格式错误！"},
        {"a@b.cn", "12345", "12345", "密码长度必须是6～20个字符！"},
        {"a@b.cn", "123456", "123456", ""},
        {"a@b.cn", "12345678901234567890", "12345678901234567890", ""},
        {"a@b.cn", "123456789012345678901", "123456789012345678901", "密码长度必须是6～20个字符！"},
        {"a@b.cn", "密码12", "密码12", ""},                                    // 2 + 2 + 2 bytes
        {"a@b.cn", "密码密码密码密码密码1", "密码密码密码密码密码1", "密码长度必须是6～20个字符！"},  // 21 bytes
        {"a@b.cn", "😀😀😀😀", "😀😀😀😀", "密码长度必须是6～20个字符！"},  // not in the code page
        {"a@b.cn", "123456", "654321", "两次输入密码不同！"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RegistrationInputError(c.account, c.password, c.confirmation), c.error)
            << c.account << " / " << c.password;
}

namespace {

// Ticks until the carousel rests; the offsets it passed through.
std::vector<int> SlideOffsets(IntroCarousel& carousel) {
    // The cap of 1000 ticks ends the loop even if the carousel never rests. The offset is recorded
    // after each tick, so the last entry is where the carousel stopped.
    std::vector<int> offsets;
    for (int i = 0; i < 1000 && carousel.direction() != 0; ++i) {
        carousel.Tick();
        offsets.push_back(carousel.offset());
    }
    return offsets;
}

}  // namespace

// From page 0 to page 1: 50 px a tick up to 400, then 5 px a tick to 410, and one more tick at 410
// before it rests. That makes eleven offsets in all, and the rest timer starts again from 0.
TEST(IntroCarouselTest, SlidesFastThenSlowlyAndSnapsOnThePage) {
    IntroCarousel carousel;
    EXPECT_TRUE(carousel.Select(1));
    auto offsets = SlideOffsets(carousel);
    std::vector<int> expected;
    for (int o = 50; o <= 400; o += 50) expected.push_back(o);
    for (int o : {405, 410, 410}) expected.push_back(o);
    EXPECT_EQ(offsets, expected);
    EXPECT_EQ(carousel.offset(), 410);
    EXPECT_EQ(carousel.elapsed(), 0);
    // The source rectangle is the current offset plus one 410 px page.
    EXPECT_EQ(carousel.ImageDescription(),
              "file='registerWnd/introImg.png' source='410,0,820,408' dest='0,0,410,408'");
}

// Next on the last page wraps to page 0 with direction 2. The offsets then fall without rising,
// starting at 820 − 50 = 770 and ending at 0.
TEST(IntroCarouselTest, NextFromTheLastPageSlidesBackToTheFirst) {
    IntroCarousel carousel;
    carousel.Select(2);
    SlideOffsets(carousel);
    ASSERT_EQ(carousel.offset(), 820);
    EXPECT_TRUE(carousel.Next());
    EXPECT_EQ(carousel.page(), 0);
    EXPECT_EQ(carousel.direction(), 2);
    auto offsets = SlideOffsets(carousel);
    ASSERT_FALSE(offsets.empty());
    EXPECT_EQ(offsets.front(), 770);
    EXPECT_EQ(offsets.back(), 0);
    for (size_t i = 1; i < offsets.size(); ++i) EXPECT_LE(offsets[i], offsets[i - 1]);
    // Previous on page 0 wraps to page 2.
    EXPECT_TRUE(carousel.Previous());
    EXPECT_EQ(carousel.page(), 2);
    EXPECT_FALSE(carousel.Select(2));  // the page shown: nothing moves
    EXPECT_EQ(carousel.direction(), 0);
}

// Tick reports whether anything moved, and changed reports a page turn. A move without a turn
// while resting fails the loop's check.
TEST(IntroCarouselTest, TurnsThePageAfterThreeSecondsOfRest) {
    IntroCarousel carousel;
    bool changed = false;
    int ticks = 0;
    // 3000 ms of rest at 20 ms a tick, then the tick that turns the page.
    while (!changed && ticks < 1000) {
        EXPECT_FALSE(carousel.Tick(&changed) && !changed) << "moved while resting";
        ++ticks;
    }
    // 150 resting ticks of 20 ms make 3000 ms, and the 151st tick turns the page.
    EXPECT_EQ(ticks, 3000 / 20 + 1);
    EXPECT_EQ(carousel.page(), 1);
    // The rest starts again only when the slide has ended.
    SlideOffsets(carousel);
    // Once the slide has ended, the rest time counts from zero again.
    EXPECT_EQ(carousel.elapsed(), 0);
}
