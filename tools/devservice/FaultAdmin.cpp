/*
 * Checks and applies fault changes posted to the admin route. Change first compares the token,
 * then runs Apply twice: a dry run that only checks every parameter, and a real run only when the
 * dry run found no problem, so a request with one bad key changes nothing. Apply turns each query
 * key into an edit of the shared FaultSettings through Faults::Change, except bought and unbought,
 * which mark apps in the store.
 */
#include "FaultAdmin.h"

#include "ServiceCrypto.h"
#include "ServiceText.h"

namespace devservice {

// The token is 16 random bytes in hex and is new for each instance, so a restarted service needs
// the token read again through AdminToken.
FaultAdmin::FaultAdmin(Faults& faults, ServiceStore& store)
    : faults_(faults), store_(store), token_(Hex(RandomBytes(16))) {}

// Returns the note for the request's log line, as Change does; a GET is answered 405 with the
// allowed method named.
std::string FaultAdmin::Refuse(httplib::Response& res) {
    res.status = 405;
    res.set_header("Allow", "POST");
    res.set_content("faults change only by POST with the token\n", "text/plain");
    return "refused: not a POST";
}

std::string FaultAdmin::Change(const httplib::Request& req, httplib::Response& res) {
    auto given = req.params.find("token");
    // A missing token and a wrong one get the same 403, and nothing is applied.
    if (given == req.params.end() || !SameText(given->second, token_)) {
        res.status = 403;
        res.set_content("wrong or missing token\n", "text/plain");
        return "refused: wrong or missing token";
    }
    // The empty result on success becomes an empty log note.
    std::string problem = Apply(req, true);
    if (problem.empty()) Apply(req, false);
    if (!problem.empty()) {
        res.status = 400;
        res.set_content(problem + "\n", "text/plain; charset=utf-8");
        return problem;
    }
    res.set_content("ok\n", "text/plain");
    return {};
}

// Each bad key overwrites problem, so the loop checks every key and reports the last problem
// found. Repeated keys, such as several fail-500 paths, are applied in their order.
std::string FaultAdmin::Apply(const httplib::Request& req, bool dryRun) {
    std::string problem;
    auto change = [&](auto edit) {
        if (!dryRun) faults_.Change(edit);
    };
    for (const auto& [key, value] : req.params) {
        auto n = ParseCount(value);
        if (key == "token") {
            continue;
        } else if (key == "upload-budget" || key == "delay-ms" || key == "bought" || key == "unbought") {
            if (!n) {
                problem = key + " needs a number";
            } else if (key == "upload-budget") {
                change([&](FaultSettings& f) { f.uploadBudget = *n; });
            } else if (key == "delay-ms") {
                change([&](FaultSettings& f) { f.delayMs = *n; });
            } else if (dryRun ? !store_.App(*n) : !store_.SetBought(*n, key == "bought")) {
                problem = "no app " + value;
            }
        } else if (key == "fail-500") {
            // A path given without its leading slash, such as vell/login.do, becomes
            // /vell/login.do, the form the pre-routing check compares with.
            std::string path = value.starts_with("/") ? value : "/" + value;
            change([&](FaultSettings& f) { f.fail500.insert(path); });
        } else if (key == "clear-500") {
            change([&](FaultSettings& f) { f.fail500.clear(); });
        } else if (key == "no-content-length") {
            // Only the value 1 turns chunked downloads on; any other value turns them off.
            change([&](FaultSettings& f) { f.noContentLength = value == "1"; });
        } else if (key == "inactive") {
            change([&](FaultSettings& f) { f.inactive.insert(value); });
        } else if (key == "expired") {
            change([&](FaultSettings& f) { f.expired.insert(value); });
        } else if (key == "active") {
            // Removes the value from both sets; active=* removes only the * entry, not names
            // listed one by one.
            change([&](FaultSettings& f) {
                f.inactive.erase(value);
                f.expired.erase(value);
            });
        } else if (key == "refuse-uploads") {
            // An empty value ends the refusals.
            if (!value.empty() && !IsRefusalStatus(value)) {
                problem = "refuse-uploads needs a status such as -7, or nothing";
            } else {
                change([&](FaultSettings& f) { f.refuseUploads = value; });
            }
        } else if (key == "newer-client") {
            change([&](FaultSettings& f) { f.newerClient = value; });
        } else {
            problem = "unknown key " + key;
        }
    }
    return problem;
}

}  // namespace devservice
