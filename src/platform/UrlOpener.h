#pragma once
#include <string>

namespace vell {

// Opens an http or https address in the desktop's browser (xdg-open, started without a shell).
// Any other scheme is refused. Returns false when refused or when xdg-open could not start.
bool OpenUrl(const std::string& url);
bool IsWebAddress(const std::string& url);

}  // namespace vell
