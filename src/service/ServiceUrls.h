#pragma once
// The service's addresses, each the base address followed directly by a fixed path, and the
// encoding of the values that requests append to them.
#include <optional>
#include <string>
#include <string_view>

namespace vell {

struct ServiceUrls {
    std::string login;
    std::string registration;
    std::string upload;
    std::string appList;
    std::string versionCheck;
    std::string merchantAccount;

    // The table for the base address in the current settings.
    static ServiceUrls FromSettings();
    static ServiceUrls ForBase(const std::string& baseUrl);
};

// A value ready to follow "key=" in a query: the bytes of its code page 936 form, every byte
// outside A-Z a-z 0-9 - . _ ~ written as %XX. nullopt when the text has no such form.
std::optional<std::string> EncodeQueryValue(std::string_view utf8);

// The address with the values of the given query keys replaced by "***", for logs.
std::string MaskQueryValues(std::string_view address);

}  // namespace vell
