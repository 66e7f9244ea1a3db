#pragma once
// The texts the program shows for the service's status values. The client's own outcomes
// (a name it could not send, an address it refused) have texts of their own only when the
// transport says it ended in them: a service that replies "-101" gets its code shown.
#include <string>

#include "NetTransport.h"

namespace vell {

class ServiceMessages {
public:
    using Outcome = NetTransport::ClientOutcome;
    // Empty for "0" (signed in).
    static std::string SignIn(const std::string& status, Outcome own = Outcome::None);
    static std::string SignIn(const NetTransport& transport) {
        return SignIn(transport.signInStatus, transport.clientOutcome);
    }
    // Empty for "0" (account created).
    static std::string Registration(const std::string& status, Outcome own = Outcome::None);
    static std::string Registration(const NetTransport& transport) {
        return Registration(transport.signInStatus, transport.clientOutcome);
    }
    // Empty for "0" (deleted).
    static std::string Deletion(const std::string& status, Outcome own = Outcome::None);
    static const char* kDownloadFailed;
};

}  // namespace vell
