/*
 * Turns the command line into ServiceOptions, starting from the struct's defaults, and supplies
 * the usage text and the refusal-status check. ParseOptions walks the arguments once. Each switch
 * that takes a value reads it through a local helper that also advances the index. Numbers go
 * through ParseCount, so negative or non-numeric values are refused. The first problem stops
 * parsing with a message in error, and no partly filled options are returned.
 */
#include "ServiceOptions.h"

#include <cstdlib>

#include "ServiceText.h"

namespace devservice {

std::string UsageText() {
    return "usage: vellstream-devservice [--port 8080] [--data DIR] [--merchant-passphrase P]\n"
           "         [--build-delay-ms N] [--upload-budget BYTES] [--fail-500 PATH]...\n"
           "         [--no-content-length] [--delay-ms N] [--inactive NAME]... [--expired NAME]...\n"
           "         [--bought APP_ID]... [--newer-client URL] [--max-upload-bytes BYTES]\n"
           "         [--refuse-uploads STATUS]\n"
           "       vellstream-devservice --help | --version\n"
           "Binds to 127.0.0.1 only; --port 0 picks a free port. NAME \"*\" means every account.\n"
           "Uploads larger than --max-upload-bytes (default 2 GB) are refused.\n"
           "While running, a POST to /admin/faults with the form fields token=TOKEN (the token is\n"
           "printed at start) and KEY=VALUE changes the faults (keys as the switches without\n"
           "dashes, plus clear-500, active, unbought).\n";
}

bool IsRefusalStatus(const std::string& text) {
    // digits counts the optional leading minus and is also where the digits start. For "-7":
    // digits is 1, one character is left and it is a digit, so the result is true. "-" alone, "1"
    // and more than nine digits give false.
    std::size_t digits = text.starts_with("-") ? 1 : 0;
    if (text.size() == digits || text.size() - digits > 9 || text == "1") return false;
    return text.find_first_not_of("0123456789", digits) == std::string::npos;
}

std::filesystem::path DefaultDataDir() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    // An empty variable counts as unset.
    if (xdg && *xdg) return std::filesystem::path(xdg) / "vellstream-devservice";
    const char* home = std::getenv("HOME");
    // Without HOME, the folder is placed under the current directory.
    return std::filesystem::path(home && *home ? home : ".") / ".local/share/vellstream-devservice";
}

std::optional<ServiceOptions> ParseOptions(const std::vector<std::string>& args, std::string& error) {
    ServiceOptions o;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Captures i by reference and increments it, so the outer loop skips the value just taken;
        // at the last argument it sets error and returns nothing.
        auto value = [&]() -> std::optional<std::string> {
            if (i + 1 >= args.size()) {
                error = a + " needs a value";
                return std::nullopt;
            }
            return args[++i];
        };
        // Returns nothing both for a missing value (error already set by value) and for text
        // ParseCount refuses, such as "-5" or "12x".
        auto count = [&]() -> std::optional<long long> {
            auto v = value();
            if (!v) return std::nullopt;
            auto n = ParseCount(*v);
            if (!n) error = a + " needs a number, not '" + *v + "'";
            return n;
        };
        if (a == "--port") {
            auto n = count();
            if (!n) return std::nullopt;
            // ParseCount already refuses negatives, so 0 to 65535 remains; 0 lets the system pick
            // a port.
            if (*n > 65535) {
                error = "--port must be 0 to 65535";
                return std::nullopt;
            }
            o.port = static_cast<int>(*n);
        } else if (a == "--data") {
            auto v = value();
            if (!v) return std::nullopt;
            o.dataDir = *v;
        } else if (a == "--merchant-passphrase") {
            auto v = value();
            if (!v) return std::nullopt;
            if (v->empty()) {
                error = "--merchant-passphrase must not be empty";
                return std::nullopt;
            }
            o.merchantPassphrase = *v;
        } else if (a == "--build-delay-ms") {
            auto n = count();
            if (!n) return std::nullopt;
            o.buildDelayMs = *n;
        } else if (a == "--upload-budget") {
            auto n = count();
            if (!n) return std::nullopt;
            o.faults.uploadBudget = *n;
        } else if (a == "--max-upload-bytes") {
            auto n = count();
            if (!n) return std::nullopt;
            if (*n < 1) {
                error = "--max-upload-bytes must be at least 1";
                return std::nullopt;
            }
            o.maxUploadBytes = *n;
        } else if (a == "--delay-ms") {
            auto n = count();
            if (!n) return std::nullopt;
            o.faults.delayMs = *n;
        } else if (a == "--bought") {
            auto n = count();
            if (!n) return std::nullopt;
            // Repeated --bought switches add up; a repeated id is kept twice.
            o.bought.push_back(*n);
        } else if (a == "--fail-500") {
            auto v = value();
            if (!v) return std::nullopt;
            // Paths are stored with a leading slash, so "health" and "/health" name the same
            // entry.
            o.faults.fail500.insert(v->starts_with("/") ? *v : "/" + *v);
        } else if (a == "--no-content-length") {
            o.faults.noContentLength = true;
        } else if (a == "--inactive" || a == "--expired") {
            auto v = value();
            if (!v) return std::nullopt;
            (a == "--inactive" ? o.faults.inactive : o.faults.expired).insert(*v);
        } else if (a == "--refuse-uploads") {
            auto v = value();
            if (!v) return std::nullopt;
            if (!IsRefusalStatus(*v)) {
                error = "--refuse-uploads needs a status such as -7 (digits, an optional '-', not 1)";
                return std::nullopt;
            }
            o.faults.refuseUploads = *v;
        } else if (a == "--newer-client") {
            auto v = value();
            if (!v) return std::nullopt;
            o.faults.newerClient = *v;
        } else {
            error = "unknown argument '" + a + "'";
            return std::nullopt;
        }
    }
    // Filled after the loop, so an empty --data value also falls back to the default folder.
    if (o.dataDir.empty()) o.dataDir = DefaultDataDir();
    return o;
}

}  // namespace devservice
