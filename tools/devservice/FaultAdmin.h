#pragma once
// The address that changes faults while the service runs. Only a POST carrying the token printed
// at start is obeyed, so a web page in the user's browser cannot change faults cross-site: it can
// send a form there, but it cannot know the token.
#include <httplib.h>

#include <string>

#include "ServiceOptions.h"
#include "ServiceStore.h"

namespace devservice {

class FaultAdmin {
public:
    FaultAdmin(Faults& faults, ServiceStore& store);
    // Fresh at every start, from the system's random source; 32 hexadecimal digits.
    const std::string& Token() const { return token_; }
    // POST with form fields token=TOKEN and KEY=VALUE pairs (keys as the switches without
    // dashes). 403 for a missing or wrong token, 400 for an unknown key or a bad value, with
    // nothing changed. Returns a note for the log line.
    std::string Change(const httplib::Request& req, httplib::Response& res);
    // Any other method: 405.
    static std::string Refuse(httplib::Response& res);

private:
    // Checks every pair first, so that a refused request changes nothing.
    std::string Apply(const httplib::Request& req, bool dryRun);

    Faults& faults_;
    ServiceStore& store_;
    std::string token_;
};

}  // namespace devservice
