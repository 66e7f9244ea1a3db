#pragma once
// Parsing of skin attribute values: colours, rectangles, sizes, flags, attribute lists and
// image descriptions.
#include "UIDefs.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vell {

// "#FFRRGGBB", "FFRRGGBB", "#RRGGBB" (opaque) or "0xFFRRGGBB"; nullopt when not a colour.
std::optional<DWORD> ParseColor(const std::string& text);
// "l,t,r,b"; missing trailing numbers are 0. nullopt when a part is not a number.
std::optional<RECT> ParseRect(const std::string& text);
std::optional<SIZE> ParseSize(const std::string& text);
bool ParseBool(const std::string& text);  // "true" or "1"
std::optional<int> ParseInt(const std::string& text);

// name="value" pairs separated by blanks (single quotes also accepted); nullopt when the list
// is malformed (a name without "=", a value without its closing quote).
std::optional<std::vector<std::pair<std::string, std::string>>> SplitAttributeList(const std::string& list);

// An image for a control: a bare file name, or "file='a.png' source='l,t,r,b' dest='l,t,r,b'
// corner='l,t,r,b' fade='255' xtiled='false' ytiled='false'" (the keys in any order, values in
// single quotes).
struct TImageDesc {
    std::string file;
    std::optional<RECT> source;  // part of the image file; whole file when absent
    std::optional<RECT> dest;    // relative to the control's top left; whole control when absent
    RECT corner;                 // nine-patch borders kept unscaled
    int fade = 255;
};
std::optional<TImageDesc> ParseImageDescription(const std::string& text);

// Text with {b}...{/b} bold, {i}...{/i} italic, {u}...{/u} underline and {c #AARRGGBB}...{/c}
// colour markup, cut into runs. Unknown or unbalanced tags are kept as text; "{{" is "{".
struct TTextRun {
    std::string text;
    bool bold = false;
    bool italic = false;
    bool underline = false;
    std::optional<DWORD> color;
    bool newline = false;  // {n}: a line break before this run
};
std::vector<TTextRun> ParseMarkup(const std::string& text);

}  // namespace vell
