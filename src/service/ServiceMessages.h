#pragma once
// The texts the program shows for the service's status values.
#include <string>

namespace vell {

class ServiceMessages {
public:
    // Empty for "0" (signed in).
    static std::string SignIn(const std::string& status);
    // Empty for "0" (account created).
    static std::string Registration(const std::string& status);
    // Empty for "0" (deleted).
    static std::string Deletion(const std::string& status);
    static const char* kDownloadFailed;
};

}  // namespace vell
