#pragma once
#include <string>

namespace vell {

// A new random GUID as "{XXXXXXXX-XXXX-xxxx-XXXX-XXXXXXXXXXXX}": 38 characters, the third
// group in lower case, the others in upper case.
std::string MakeBracedGuid();

}  // namespace vell
