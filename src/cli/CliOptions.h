#pragma once
// "--name value" options and "--flag" switches of one command.
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vell::cli {

class CliOptions {
public:
    // nullopt with a message in error for an unknown option, a missing value or a stray word.
    static std::optional<CliOptions> Parse(const std::vector<std::string>& args, const std::set<std::string>& valued,
                                           const std::set<std::string>& flags, std::string& error);
    bool Has(const std::string& name) const { return values_.count(name) > 0; }
    std::string Get(const std::string& name, const std::string& fallback = "") const;

private:
    std::map<std::string, std::string> values_;
};

}  // namespace vell::cli
