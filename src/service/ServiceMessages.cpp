#include "ServiceMessages.h"

#include "NetTransport.h"

namespace vell {

const char* ServiceMessages::kDownloadFailed = "对不起，文件下载失败！";

namespace {

// Texts of the outcomes the client ends in itself, when it sent nothing (see NetTransport).
const char* kUnencodableText = "账号或密码含有无法使用的字符，请修改后重试！";
const char* kRefusedAddressText = "服务地址无效，只能使用 http 或 https 地址！";

const char* OwnText(NetTransport::ClientOutcome own) {
    switch (own) {
        case NetTransport::ClientOutcome::Unencodable: return kUnencodableText;
        case NetTransport::ClientOutcome::RefusedAddress: return kRefusedAddressText;
        case NetTransport::ClientOutcome::None: break;
    }
    return nullptr;
}

}  // namespace

std::string ServiceMessages::SignIn(const std::string& s, Outcome own) {
    if (const char* text = OwnText(own)) return text;
    if (s == "0") return "";
    if (s == "-1") return "密码输入错误，请重新输入";
    if (s == "-100") return "登录失败，请检查网络连接是否正常！";
    if (s == "-2") return "该账号尚未激活！";
    if (s == "1") return "该账号不存在！";
    if (s == "-4") return "系统使用权限已到期！";
    return "服务器出错！错误代码：" + s;
}

std::string ServiceMessages::Registration(const std::string& s, Outcome own) {
    if (const char* text = OwnText(own)) return text;
    if (s == "0") return "";
    if (s == "-1") return "该用户存在，请直接登陆";
    if (s == "-100") return "注册失败，请检查网络连接是否正常！";
    if (s == "-4") return "系统使用权限已到期！";
    return "服务器出错！错误代码：" + s;
}

std::string ServiceMessages::Deletion(const std::string& s, Outcome own) {
    // A name is never sent with a deletion, so only a refused address is the client's own.
    if (own == Outcome::RefusedAddress) return kRefusedAddressText;
    if (s == "0") return "";
    if (s == "-1") return "删除失败！";
    if (s == "-2") return "该商品已被购买，不能删除！";
    return "删除失败，服务器错误代码：" + s;
}

}  // namespace vell
