#pragma once
// Texts from books and the service as the command line prints them, in JSON and on a
// terminal. A title can carry terminal escape sequences, so control characters never reach
// the output as they are.
#include <string>
#include <string_view>
#include <vector>

namespace vell::cli {

// The text as a JSON string literal, quotes included. Control characters (C0, DEL, C1 and
// the line, paragraph and direction controls) are escaped; bytes that are not valid UTF-8
// become U+FFFD, so the output is valid JSON for any input.
std::string JsonString(std::string_view text);
// A JSON array of such strings.
std::string JsonStringArray(const std::vector<std::string>& texts);
// The merchant reply values (CThreadCheckAccount::values()) as a JSON array. The private
// key, the seventh value, is null unless `showSecrets`; `privateKeyLength` gets its length (-1
// when the reply has none), which tells a script whether one is set without showing it.
std::string MerchantValuesJson(const std::vector<std::string>& values, bool showSecrets, long& privateKeyLength);
// The text for a line of plain output: the same control characters escaped in C style
// ("\n", "\t", "\x1b", "\u009b"), bytes that are not valid UTF-8 as "\xff". Everything else,
// Chinese text included, stays as it is.
std::string TerminalText(std::string_view text);

}  // namespace vell::cli
