#pragma once
// The checks of the registration form, in the order the form applies them.
#include <string>

namespace vell {

// An e-mail address or a mobile number found anywhere in the text.
bool IsAccountText(const std::string& account);
// The text to show for the first failing check, or empty when the input may be sent.
std::string RegistrationInputError(const std::string& account, const std::string& password,
                                   const std::string& confirmation);

}  // namespace vell
