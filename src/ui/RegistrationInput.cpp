#include "RegistrationInput.h"

#include <regex>

#include "platform/TextEncoding.h"

namespace vell {

bool IsAccountText(const std::string& account) {
    // Searched anywhere in the text, without anchors, letters case-sensitive within their ranges.
    static const std::regex email("[a-zA-Z0-9_/.]+@[a-zA-Z0-9]+[/.][a-zA-Z0-9]+[/.]?[a-zA-Z0-9]+");
    static const std::regex mobile("1[0-9]{10}");
    return std::regex_search(account, email) || std::regex_search(account, mobile);
}

std::string RegistrationInputError(const std::string& account, const std::string& password,
                                   const std::string& confirmation) {
    if (account.empty()) return "请输入电子邮箱或手机号！";
    if (password.empty()) return "请输入密码！";
    if (confirmation.empty()) return "请输入确认密码！";
    if (!IsAccountText(account)) return "邮箱或手机号格式错误！";
    // The service counts the password in its code page 936 form; a character outside that code
    // page cannot be sent at all, so it fails the same check.
    auto bytes = Cp936ByteLength(password);
    if (!bytes || *bytes < 6 || *bytes > 20) return "密码长度必须是6～20个字符！";
    if (confirmation != password) return "两次输入密码不同！";
    return "";
}

}  // namespace vell
