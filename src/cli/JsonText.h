#pragma once
// The few JSON pieces the commands print.
#include <string>
#include <string_view>
#include <vector>

namespace vell::cli {

class JsonText {
public:
    // A JSON string literal, quotes included; control characters escaped.
    static std::string Quote(std::string_view text);
    static std::string Array(const std::vector<std::string>& texts);
};

}  // namespace vell::cli
