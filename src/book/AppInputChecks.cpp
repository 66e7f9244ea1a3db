#include "AppInputChecks.h"

#include "platform/FileSystem.h"
#include "platform/Folders.h"
#include "platform/Guid.h"
#include "platform/Image.h"
#include "platform/TextEncoding.h"

namespace vell {

namespace {

bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string TrimAppText(std::string_view text) {
    const char* blanks = "\r\n\t ";
    auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    auto last = text.find_last_not_of(blanks);
    return std::string(text.substr(first, last - first + 1));
}

bool IsDigitText(std::string_view text) {
    for (char c : text)
        if (!IsAsciiDigit(c)) return false;
    return true;
}

bool IsPriceText(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && IsAsciiDigit(text[i])) ++i;
    if (i == 0) return false;
    if (i == text.size()) return true;
    if (text[i] != '.') return false;
    std::size_t decimals = text.size() - i - 1;
    return (decimals == 1 || decimals == 2) && IsDigitText(text.substr(i + 1));
}

std::string CheckAppDetails(const std::string& name, const std::string& price, const std::string& presentations) {
    if (name.empty()) return "应用程序名称不能为空！";
    // The name's length counts in the interface code page; a character that page lacks (an
    // emoji) is a name of its own kind of wrong, whatever its length.
    auto bytes = Cp936ByteLength(name);
    if (!bytes) return kUnsupportedNameMessage;
    if (*bytes > 25) return "应用程序名称不能太长！";
    if (price.empty()) return "应用程序价格不能为空！";
    if (presentations.empty()) return "应用程序赠阅次数不能为空！";
    // 0 is a valid count, so the message asks for a whole number of at least 0.
    if (!IsDigitText(presentations)) return kPresentationsMessage;
    if (!IsPriceText(price)) return "价格不能低于0.01元！";
    return {};
}

PictureCheck AcceptAppPicture(const std::filesystem::path& file) {
    PictureCheck check;
    // Only a regular file of a picture's size is read, asked without opening it: a FIFO would
    // wait for a writer for ever, a link to /dev/zero would never end.
    auto size = IsRegularFile(file) ? FileSize(file) : std::nullopt;
    auto image = size && *size <= kMaxPictureFileBytes ? Image::Load(file) : std::nullopt;
    if (!image) {
        check.message = "加载失败，格式错误或者图片可能损坏！";
        return check;
    }
    if (image->Width() != 72 || image->Height() != 72) {
        check.message = "图片大小必须为72×72像素！";
        return check;
    }
    auto tmp = DataFolder("tmp");
    std::string guid = MakeBracedGuid();
    if (tmp.empty() || guid.empty()) return check;
    auto copy = tmp / (guid + ".png");
    if (!image->Save(copy)) return check;
    check.ok = true;
    check.copy = copy;
    return check;
}

}  // namespace vell
