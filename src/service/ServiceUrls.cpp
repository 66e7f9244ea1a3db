/*
 * Builds the table of service addresses from one base address and prepares values for queries:
 * text is turned into code page 936 bytes and percent-encoded, and addresses meant for logs get
 * the values of secret keys masked.
 */
#include "ServiceUrls.h"

#include <array>

#include "app/Settings.h"
#include "platform/TextEncoding.h"

namespace vell {

ServiceUrls ServiceUrls::FromSettings() { return ForBase(CurrentSettings().serviceBaseUrl); }

ServiceUrls ServiceUrls::ForBase(const std::string& base) {
    ServiceUrls u;
    u.login = base + "vell/login.do?ver=1.0.0&LoginType=book";
    u.registration = base + "vell/register.do?ver=1.0.0";
    // The upload and app-list addresses end in an open key, so the caller appends its encoded
    // value directly.
    u.upload = base + "uploadEbooksZip.do?ver=0.1.0&style=";
    u.appList = base + "vell/listapp.do?ver=1.0.0&vellstreamun=";
    u.versionCheck = base + "vell/vercontrol.do?ver=1.0.0&code=vellstream";
    u.merchantAccount = base + "apc.do";
    return u;
}

std::optional<std::string> EncodeQueryValue(std::string_view utf8) {
    auto bytes = Utf8ToCp936(utf8);
    if (!bytes) return std::nullopt;
    return PercentEncode(*bytes);
}

std::string MaskQueryValues(std::string_view address) {
    // Secrets that travel in queries: the password (or its digest) and the check code.
    static const std::array<std::string_view, 2> kSecretKeys = {"vellstreampwd=", "checkcode="};
    std::string out(address);
    for (auto key : kSecretKeys) {
        std::size_t pos = 0;
        while ((pos = out.find(key, pos)) != std::string::npos) {
            // Only a key right after "?" or "&" counts: in "?myvellstreampwd=1" the match is
            // skipped and the value stays.
            bool atKeyStart = pos > 0 && (out[pos - 1] == '&' || out[pos - 1] == '?');
            std::size_t valueStart = pos + key.size();
            if (!atKeyStart) {
                pos = valueStart;
                continue;
            }
            // The value ends at "&", a space or a line break, or at the end: "?checkcode=12&a=1"
            // becomes "?checkcode=***&a=1".
            std::size_t valueEnd = out.find_first_of("& \r\n", valueStart);
            if (valueEnd == std::string::npos) valueEnd = out.size();
            out.replace(valueStart, valueEnd - valueStart, "***");
            // The search resumes after the mask, so the mask itself is never searched again.
            pos = valueStart + 3;
        }
    }
    return out;
}

}  // namespace vell
