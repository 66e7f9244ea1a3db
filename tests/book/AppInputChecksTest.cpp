/*
 * Checks the input rules for an app's details and picture. These cover trimming, price and digit
 * texts, the first message CheckAppDetails gives for a name, price and presentations count, and
 * how AcceptAppPicture handles files that are not readable 72 by 72 images. Messages are compared
 * as exact strings, and an empty one means the input was accepted. The picture test points
 * XDG_DATA_HOME at a temporary folder, where accepted pictures are copied as PNG files under
 * vellstream/tmp.
 */
#include "book/AppInputChecks.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "platform/Image.h"
#include "support/platform/TempDir.h"

using namespace vell;
using vell::test::ScopedEnv;
using vell::test::TempDir;
using vell::test::WriteFile;

TEST(AppInputChecks, TrimRemovesOnlyBlanksAtBothEnds) {
    EXPECT_EQ(TrimAppText("  3 "), "3");
    EXPECT_EQ(TrimAppText("\r\n\t name with  space \t\r\n"), "name with  space");
    EXPECT_EQ(TrimAppText("   "), "");
    // Only spaces, tabs, carriage returns and newlines are trimmed; a vertical tab stays.
    EXPECT_EQ(TrimAppText("\v3"), "\v3");
}

TEST(AppInputChecks, DetailsGiveTheFirstFailingMessage) {
    struct Case {
        const char* name;
        const char* price;
        const char* presentations;
        const char* message;  // empty: accepted
    };
    // 25 bytes is the longest name accepted and 26 the first refused. The limit counts bytes in
    // the code page 936 form, where each Chinese character here takes 2, so 12 characters plus an
    // a make 25.
    const std::string name25(25, 'n');
    const std::string name26(26, 'n');
    // A name problem is reported even when price and presentations are empty too. A character
    // without a code page 936 form is reported as unsupported, even in a name that is also too
    // long.
    const Case cases[] = {
        {"", "", "", "应用程序名称不能为空！"},
        {name25.c_str(), "3", "0", ""},
        {name26.c_str(), "3", "0", "应用程序名称不能太长！"},
        {"一二三四五六七八九十一二", "3", "0", ""},                          // 12 Chinese characters, 24 bytes
        {"一二三四五六七八九十一二三", "3", "0", "应用程序名称不能太长！"},  // 13, 26 bytes
        {"一二三四五六七八九十一二a", "3", "0", ""},                         // 25 bytes
        {"app", "", "", "应用程序价格不能为空！"},
        {"app", "3", "", "应用程序赠阅次数不能为空！"},
        {"app", "bad", "x", "赠阅次数必须为不小于0的整数！"},  // presentations are checked before price
        {"app", "3", "-1", "赠阅次数必须为不小于0的整数！"},
        {"app", "3", "0", ""},
        // A character without a code page 936 form is not a length problem, however short.
        {"app\U0001F600", "3", "0", "应用程序名称含有不支持的字符！"},
        {"\U0001F600", "", "", "应用程序名称含有不支持的字符！"},
        {"一二三四五六七八九十一二三\U0001F600", "3", "0", "应用程序名称含有不支持的字符！"},
        {"caf\u00e9", "3", "0", ""},  // é has a code page 936 form
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + "|" + c.price + "|" + c.presentations);
        EXPECT_EQ(CheckAppDetails(c.name, c.price, c.presentations), c.message);
    }
}

TEST(AppInputChecks, PriceAndPresentationTexts) {
    // A price is plain ASCII digits with at most two decimals after a dot. Leading or trailing
    // dots, three decimals, signs, exponents, commas, blanks and full-width digits are all
    // refused.
    for (const char* ok : {"3", "3.5", "3.50", "0.01", "0", "0.00", "12345"}) EXPECT_TRUE(IsPriceText(ok)) << ok;
    for (const char* bad : {"3.", ".5", "3.505", "-1", "1e2", "3,5", "", " 3", "+3", "３"})
        EXPECT_FALSE(IsPriceText(bad)) << bad;
    // Digit texts allow leading zeros, but no sign, dot, letters or trailing blank.
    for (const char* ok : {"0", "5", "007"}) EXPECT_TRUE(IsDigitText(ok)) << ok;
    for (const char* bad : {"-1", "2.5", "five", "5 "}) EXPECT_FALSE(IsDigitText(bad)) << bad;
    // A valid count with a price that has three decimals gets the price message, not the
    // presentations one.
    EXPECT_EQ(CheckAppDetails("app", "3.505", "5"), "价格不能低于0.01元！");
    // A trimmed price together with a count that has leading zeros is accepted.
    EXPECT_EQ(CheckAppDetails("app", TrimAppText("  3 "), "007"), "");
}

TEST(AppInputChecks, PictureMustBeAReadable72By72Image) {
    TempDir dir;
    ScopedEnv data("XDG_DATA_HOME", dir.path().string());
    // Writes a w by h image with four bytes per pixel, every byte 200, and returns its path.
    auto save = [&](const char* name, int w, int h) {
        auto path = dir / name;
        EXPECT_TRUE(Image(w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w * h * 4), 200)).Save(path));
        return path;
    };
    WriteFile(dir / "notes.txt", "not an image");
    // What is not a regular file is refused at once by its kind: a FIFO is never opened (it
    // would wait for a writer) and /dev/zero never read (it would not end).
    ASSERT_EQ(mkfifo((dir / "fifo.png").c_str(), 0600), 0);
    std::filesystem::create_directory(dir / "folder.png");
    std::filesystem::create_symlink("/dev/zero", dir / "zero.png");
    std::filesystem::create_symlink(dir / "fifo.png", dir / "to-fifo.png");
    // A link to a good 72 by 72 file is followed and accepted, while links to a FIFO or to
    // /dev/zero are refused.
    std::filesystem::create_symlink(save("linked.png", 72, 72), dir / "to-good.png");
    {
        // Far more than any 72 x 72 picture takes, whatever it holds.
        std::ofstream big(dir / "huge.png", std::ios::binary);
        // Seeking to kMaxPictureFileBytes and writing one byte makes a file one byte over that
        // size.
        big.seekp(static_cast<std::streamoff>(kMaxPictureFileBytes));
        big.put('\0');
    }
    struct Case {
        std::filesystem::path file;
        const char* message;
    };
    const Case cases[] = {
        {save("ok.jpg", 72, 72), ""},
        {save("tall.png", 72, 73), "图片大小必须为72×72像素！"},
        {save("small.bmp", 71, 72), "图片大小必须为72×72像素！"},
        {dir / "notes.txt", "加载失败，格式错误或者图片可能损坏！"},
        {dir / "missing.png", "加载失败，格式错误或者图片可能损坏！"},
        {dir / "fifo.png", "加载失败，格式错误或者图片可能损坏！"},
        {dir / "to-fifo.png", "加载失败，格式错误或者图片可能损坏！"},
        {dir / "folder.png", "加载失败，格式错误或者图片可能损坏！"},
        {dir / "zero.png", "加载失败，格式错误或者图片可能损坏！"},
        {dir / "huge.png", "加载失败，格式错误或者图片可能损坏！"},
        {dir / "to-good.png", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.string());
        PictureCheck check = AcceptAppPicture(c.file);
        EXPECT_EQ(check.message, c.message);
        EXPECT_EQ(check.ok, std::string(c.message).empty());
        if (check.ok) {
            // Accepted pictures are copied as PNG into vellstream/tmp under the data home,
            // whatever the source's extension, ok.jpg included.
            EXPECT_EQ(check.copy.parent_path(), dir.path() / "vellstream" / "tmp");
            EXPECT_EQ(check.copy.extension(), ".png");
            auto copy = Image::Load(check.copy);
            ASSERT_TRUE(copy);
            EXPECT_EQ(copy->Width(), 72);
            // A second acceptance makes a second copy.
            EXPECT_NE(AcceptAppPicture(c.file).copy, check.copy);
        }
    }
}
