#pragma once
// The checks an app's typed details and picture pass before it may be locked, with the
// messages the publisher sees. Plain functions, so the windows and the command line share them.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace vell {

inline constexpr const char* kNoBookMessage = "请添加电子书！";
inline constexpr const char* kCheckCaption = "错误提示";
inline constexpr const char* kPictureCaption = "错误信息";
inline constexpr const char* kUnsupportedNameMessage = "应用程序名称含有不支持的字符！";
inline constexpr const char* kPresentationsMessage = "赠阅次数必须为不小于0的整数！";

// Removes carriage returns, line feeds, tabs and spaces at both ends.
std::string TrimAppText(std::string_view text);

// Checks the (already trimmed) name, price and free presentations in order; the first
// failing check's message, or empty when all pass.
std::string CheckAppDetails(const std::string& name, const std::string& price, const std::string& presentations);
// One or more ASCII digits, optionally a full stop and one or two digits.
bool IsPriceText(std::string_view text);
// ASCII digits only (the empty text too; emptiness is checked before).
bool IsDigitText(std::string_view text);

struct PictureCheck {
    bool ok = false;
    std::string message;           // for the publisher; empty when ok or the copy could not be saved
    std::filesystem::path copy;    // the PNG copy in the data root's "tmp" folder when ok
};
// A 72 x 72 picture is far smaller in any format; a larger file is not read.
inline constexpr std::uintmax_t kMaxPictureFileBytes = 16u << 20;
// Loads the image, requires exactly 72 x 72 pixels and saves a PNG copy named by a new
// braced GUID in the data root's "tmp" folder. Only a regular file of at most
// kMaxPictureFileBytes is read (a FIFO, a folder or a device is refused as a bad picture).
PictureCheck AcceptAppPicture(const std::filesystem::path& file);

}  // namespace vell
