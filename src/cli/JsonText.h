#pragma once
// JSON output of the command line.
#include <string>
#include <string_view>

namespace vell::cli {

// The text as a JSON string literal, quotes included. Control characters are escaped; bytes
// that are not valid UTF-8 become U+FFFD, so the output is valid JSON for any input.
std::string JsonString(std::string_view text);

}  // namespace vell::cli
