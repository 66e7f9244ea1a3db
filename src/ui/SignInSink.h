#pragma once
// What the sign-in windows tell their creator when a publisher has signed in or registered.
#include <string>

namespace vell {

class SignInSink {
public:
    virtual ~SignInSink() = default;
    // The account name as typed and the service's identifier of the publisher.
    virtual void SetSignedInUser(const std::string& userName, const std::string& userId) = 0;
};

// The outcomes the sign-in windows write into their creator's result variable.
enum SignInOutcome : int {
    kSignInQuit = -1,
    kSignInShowRegistration = 0,
    kSignInShowLogin = 1,
    kSignInDone = 2,
};

}  // namespace vell
