/*
 * Parses one command's arguments against two sets: a flag is stored with an empty value, and a
 * valued option takes the following word.
 */
#include "CliOptions.h"

namespace vell::cli {

std::optional<CliOptions> CliOptions::Parse(const std::vector<std::string>& args, const std::set<std::string>& valued,
                                            const std::set<std::string>& flags, std::string& error) {
    CliOptions options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Flags are checked first, so a name given in both sets acts as a flag.
        if (flags.count(a)) {
            options.values_[a] = "";
        } else if (valued.count(a)) {
            if (i + 1 >= args.size()) {
                error = a + " needs a value";
                return std::nullopt;
            }
            // The next word is taken as is: "--user --json" sets the user to "--json". A repeated
            // option keeps its last value.
            options.values_[a] = args[++i];
        } else {
            error = "unknown argument '" + a + "'";
            return std::nullopt;
        }
    }
    return options;
}

std::string CliOptions::Get(const std::string& name, const std::string& fallback) const {
    auto it = values_.find(name);
    return it == values_.end() ? fallback : it->second;
}

}  // namespace vell::cli
