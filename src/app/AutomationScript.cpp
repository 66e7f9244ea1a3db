/*
 * Turns the text of an automation script into a list of checked steps, one for each line that
 * holds words. Load reads the file whole and hands it to Parse. Parse splits each line with
 * SplitLine (quotes, backslash escapes, ${NAME} taken from an Environment, # comments), looks the
 * first word up in kSteps, checks the argument count, and parses targets, keys, window classes,
 * numbers and paths as each action needs. File arguments are made absolute against the working
 * folder. The first bad line stops parsing with "automation: line N: ...".
 */
#include "AutomationScript.h"

#include <strings.h>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "toolkit/InputInjection.h"

namespace vell {

namespace {

// Upper bound for sleep and timeout arguments: 24 hours, that is 86,400,000 ms, which fits the
// unsigned step.ms that Parse stores.
constexpr unsigned kLongestWaitMs = 24u * 3600u * 1000u;

// Ties a step's first word to its action; usage is quoted back in the wrong-argument-count
// message.
struct StepForm {
    const char* name;
    AutomationAction action;
    const char* usage;
};

// Parse compares the first word to these names exactly and case-sensitively.
const StepForm kSteps[] = {
    {"wait", AutomationAction::Wait, "wait CLASS"},
    {"gone", AutomationAction::Gone, "gone CLASS"},
    {"click", AutomationAction::Click, "click TARGET"},
    {"type", AutomationAction::Type, "type TARGET TEXT"},
    {"key", AutomationAction::Key, "key CLASS KEY"},
    {"drop", AutomationAction::Drop, "drop CLASS FILE..."},
    {"choose", AutomationAction::Choose, "choose FILE... | choose cancel"},
    {"expect", AutomationAction::Expect, "expect TARGET PROPERTY [VALUE]"},
    {"shot", AutomationAction::Shot, "shot CLASS FILE"},
    {"sleep", AutomationAction::Sleep, "sleep MS"},
    {"timeout", AutomationAction::Timeout, "timeout MS"},
};

// takesValue decides whether expect must have a fourth word: Parse rejects a value for visible,
// hidden, enabled, disabled and selected and requires one for text, count and image.
struct PropertyForm {
    const char* name;
    AutomationProperty property;
    bool takesValue;
};

const PropertyForm kProperties[] = {
    {"text", AutomationProperty::Text, true},          {"visible", AutomationProperty::Visible, false},
    {"hidden", AutomationProperty::Hidden, false},     {"enabled", AutomationProperty::Enabled, false},
    {"disabled", AutomationProperty::Disabled, false}, {"selected", AutomationProperty::Selected, false},
    {"count", AutomationProperty::Count, true},        {"image", AutomationProperty::Image, true},
};

// Newline is left out here; SplitLine and NeedsQuotes test for '\n' on their own.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

bool IsVariableStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool IsVariableChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// A whole decimal number within [low, high].
std::optional<long long> ParseNumber(const std::string& text, long long low, long long high) {
    // Refusing more than 12 characters keeps stoll from overflowing, since 12 digits lie far
    // inside long long. Only a leading minus is allowed, no plus: "-1" with low -1000000 gives -1,
    // while "1e3", "+5" or "" give nullopt.
    if (text.empty() || text.size() > 12) return std::nullopt;
    size_t start = text[0] == '-' ? 1 : 0;
    // A lone "-" has no digits and is refused.
    if (start == text.size()) return std::nullopt;
    for (size_t i = start; i < text.size(); ++i)
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) return std::nullopt;
    long long value = std::stoll(text);
    if (value < low || value > high) return std::nullopt;
    return value;
}

// A word is quoted when it is empty (so it shows as "") or starts with '#', or when it holds a
// blank, newline, quote, backslash or '$', all of which SplitLine treats specially.
bool NeedsQuotes(const std::string& word) {
    if (word.empty() || word[0] == '#') return true;
    for (char c : word)
        if (IsBlank(c) || c == '\n' || c == '"' || c == '\'' || c == '\\' || c == '$') return true;
    return false;
}

// Wraps the text in double quotes, puts a backslash before each " and \, and writes a newline as
// the two characters \n.
std::string Quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out += c;
    }
    return out + "\"";
}

// Any nonempty text without '/' is accepted, since '/' is what separates a target's class from its
// segments.
bool ParseWindowClass(const std::string& text, std::string& out, std::string& error) {
    if (text.empty() || text.find('/') != std::string::npos) {
        error = "\"" + text + "\" is not a window class";
        return false;
    }
    out = text;
    return true;
}

// Relative paths are joined to base, and both kinds are normalized lexically, so "in/../a.png"
// becomes "a.png" without touching the file system.
std::string Absolute(const std::string& path, const std::filesystem::path& base) {
    std::filesystem::path p(path);
    if (p.is_absolute()) return p.lexically_normal().string();
    return (base / p).lexically_normal().string();
}

}  // namespace

// Joins the words with single spaces, e.g. the words expect, Main/title, text, Hello show as:
// expect Main/title text "Hello".
std::string AutomationStep::Describe() const {
    std::string out;
    for (size_t i = 0; i < words.size(); ++i) {
        if (i) out += ' ';
        // The value an expectation compares is always quoted, so its blanks show.
        bool value = action == AutomationAction::Expect && i == 3 && property != AutomationProperty::Count;
        out += value || NeedsQuotes(words[i]) ? Quoted(words[i]) : words[i];
    }
    return out;
}

// Reads the process environment through getenv; an unset name gives nullopt.
AutomationScript::Environment AutomationScript::ProcessEnvironment() {
    return [](const std::string& name) -> std::optional<std::string> {
        const char* value = std::getenv(name.c_str());
        if (!value) return std::nullopt;
        return std::string(value);
    };
}

std::optional<std::vector<std::string>> AutomationScript::SplitLine(const std::string& line, const Environment& env,
                                                                    std::string& error) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    // Expands the ${NAME} at line[i] (which is '$'); false on a malformed or unset reference.
    auto expand = [&](size_t& i) -> bool {
        // A '$' not followed by '{' stays a literal '$'.
        if (i + 1 >= line.size() || line[i + 1] != '{') {
            word += '$';
            return true;
        }
        size_t close = line.find('}', i + 2);
        std::string name = close == std::string::npos ? std::string() : line.substr(i + 2, close - i - 2);
        bool valid = !name.empty() && IsVariableStart(name[0]);
        for (char c : name) valid = valid && IsVariableChar(c);
        if (!valid) {
            error = "malformed variable reference at \"" +
                    line.substr(i, close == std::string::npos ? 8 : close - i + 1) + "\"";
            return false;
        }
        // With no Environment every reference counts as unset.
        std::optional<std::string> value = env ? env(name) : std::nullopt;
        if (!value) {
            error = "${" + name + "} is not set";
            return false;
        }
        word += *value;
        // i moves to the '}', and the caller's loop increment steps past it.
        i = close;
        return true;
    };
    for (size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        if (IsBlank(c) || c == '\n') {
            if (inWord) words.push_back(std::move(word));
            word.clear();
            inWord = false;
            continue;
        }
        // A '#' after other characters is literal, so a#b is one word.
        if (c == '#' && !inWord) break;
        // Set before quotes are handled, so '' on its own still yields an empty word.
        inWord = true;
        if (c == '\'') {
            size_t close = line.find('\'', i + 1);
            if (close == std::string::npos) {
                error = "unterminated single quote";
                return std::nullopt;
            }
            word += line.substr(i + 1, close - i - 1);
            i = close;
        } else if (c == '"') {
            size_t j = i + 1;
            for (;; ++j) {
                if (j >= line.size()) {
                    error = "unterminated double quote";
                    return std::nullopt;
                }
                char d = line[j];
                if (d == '"') break;
                // Other backslashes inside double quotes are kept, so "a\n" gives the three
                // characters a, backslash, n.
                if (d == '\\' && j + 1 < line.size() &&
                    (line[j + 1] == '"' || line[j + 1] == '\\' || line[j + 1] == '$')) {
                    word += line[++j];
                } else if (d == '$') {
                    if (!expand(j)) return std::nullopt;
                } else {
                    word += d;
                }
            }
            i = j;
        } else if (c == '\\') {
            // A backslash at the very end of the line is dropped.
            if (i + 1 < line.size()) word += line[++i];
        } else if (c == '$') {
            if (!expand(i)) return std::nullopt;
        } else {
            word += c;
        }
    }
    if (inWord) words.push_back(std::move(word));
    return words;
}

// Splits at every '/': "Main/list#2/:0" gives class Main, a named segment list with index 2, then
// child segment 0. "Main" alone fails the size check and "Main/" fails with an empty segment.
std::optional<AutomationTarget> AutomationScript::ParseTarget(const std::string& text, std::string& error) {
    AutomationTarget target;
    target.text = text;
    std::vector<std::string> parts;
    for (size_t start = 0;;) {
        size_t slash = text.find('/', start);
        parts.push_back(text.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    if (parts.size() < 2 || parts[0].empty()) {
        error = "\"" + text + "\" is not a target (CLASS/NAME[#K] or CLASS/:N, more segments after /)";
        return std::nullopt;
    }
    target.windowClass = parts[0];
    for (size_t i = 1; i < parts.size(); ++i) {
        const std::string& part = parts[i];
        AutomationSegment seg;
        seg.text = part;
        if (part.empty()) {
            error = "empty segment in target \"" + text + "\"";
            return std::nullopt;
        }
        if (part[0] == ':') {
            std::optional<long long> n = ParseNumber(part.substr(1), 0, 1000000);
            if (!n) {
                error = "segment \"" + part + "\" of \"" + text + "\": :N needs a child number from 0";
                return std::nullopt;
            }
            seg.child = true;
            seg.index = static_cast<int>(*n);
        } else {
            // Only the last '#' starts the index, so in "a#b" the index text is "b" and the
            // segment is refused.
            size_t hash = part.rfind('#');
            seg.name = part.substr(0, hash);
            if (hash != std::string::npos) {
                std::optional<long long> k = ParseNumber(part.substr(hash + 1), -1000000, 1000000);
                if (!k) {
                    error = "segment \"" + part + "\" of \"" + text + "\": #K needs a number (-1 for the last)";
                    return std::nullopt;
                }
                seg.index = static_cast<int>(*k);
            }
            if (seg.name.empty()) {
                error = "segment \"" + part + "\" of \"" + text + "\" has no control name";
                return std::nullopt;
            }
        }
        target.segments.push_back(std::move(seg));
    }
    return target;
}

// The whole text is tried as a key name first; otherwise it splits at the last '+' into modifiers
// and key. "Ctrl+Shift+S" gives Ctrl and Shift with key S. KeyFromName returning 0 means an
// unknown name.
bool AutomationScript::ParseKey(const std::string& text, std::int32_t& keycode, std::uint16_t& modifiers,
                                std::string& error) {
    keycode = 0;
    modifiers = 0;
    auto keyOf = [](const std::string& name) { return InputInjection::KeyFromName(name); };
    // A name of its own may hold a '+' ("Keypad +").
    if (std::int32_t whole = keyOf(text); whole != 0) {
        keycode = whole;
        return true;
    }
    std::string rest = text;
    std::string keyName;
    // A text ending in "++" names the '+' key itself: "Ctrl++" gives key "+" with modifiers
    // "Ctrl".
    if (rest.size() >= 2 && rest.ends_with("++")) {
        keyName = "+";
        rest.resize(rest.size() - 2);
    } else {
        size_t plus = rest.rfind('+');
        if (plus == std::string::npos) {
            error = "unknown key \"" + text + "\"";
            return false;
        }
        keyName = rest.substr(plus + 1);
        rest.resize(plus);
    }
    // Modifier names are case-insensitive and a repeat just ORs the same bit again. An empty name,
    // as from "+A", is reported as an unknown modifier "".
    for (size_t start = 0; start <= rest.size();) {
        size_t plus = rest.find('+', start);
        std::string mod = rest.substr(start, plus == std::string::npos ? std::string::npos : plus - start);
        if (!strcasecmp(mod.c_str(), "ctrl") || !strcasecmp(mod.c_str(), "control"))
            modifiers |= InputInjection::kModLeftCtrl;
        else if (!strcasecmp(mod.c_str(), "shift")) modifiers |= InputInjection::kModLeftShift;
        else if (!strcasecmp(mod.c_str(), "alt")) modifiers |= InputInjection::kModLeftAlt;
        else {
            error = "unknown modifier \"" + mod + "\" in key \"" + text + "\" (Ctrl, Shift, Alt)";
            return false;
        }
        if (plus == std::string::npos) break;
        start = plus + 1;
    }
    keycode = keyOf(keyName);
    if (keycode == 0) {
        error = "unknown key \"" + keyName + "\" in \"" + text + "\"";
        return false;
    }
    return true;
}

std::optional<AutomationScript> AutomationScript::Load(const std::filesystem::path& file, std::string& error) {
    std::error_code ec;
    // Read in binary, so a '\r' before each newline stays in the line, where SplitLine treats it
    // as a blank.
    std::ifstream in(file, std::ios::binary);
    // A directory is refused with the same message as an unreadable file.
    if (!in || std::filesystem::is_directory(file, ec)) {
        error = "automation: cannot read the script " + file.string();
        return std::nullopt;
    }
    std::stringstream text;
    text << in.rdbuf();
    if (in.bad()) {
        error = "automation: cannot read the script " + file.string();
        return std::nullopt;
    }
    return Parse(text.str(), error);
}

std::optional<AutomationScript> AutomationScript::Parse(const std::string& text, std::string& error,
                                                        const Environment& env,
                                                        const std::filesystem::path& workingFolder) {
    std::error_code ec;
    // When current_path fails, base is empty and relative paths stay relative after normalization.
    std::filesystem::path base = workingFolder.empty() ? std::filesystem::current_path(ec) : workingFolder;
    AutomationScript script;
    std::istringstream lines(text);
    std::string line;
    int number = 0;
    // number counts every line from 1, blank and comment lines included, so messages name the line
    // as it stands in the file.
    while (std::getline(lines, line)) {
        ++number;
        std::string why;
        // Returning nullopt from fail converts to the empty optional<AutomationScript> the
        // function returns.
        auto fail = [&](const std::string& reason) {
            error = "automation: line " + std::to_string(number) + ": " + reason;
            return std::nullopt;
        };
        std::optional<std::vector<std::string>> words = SplitLine(line, env, why);
        if (!words) return fail(why);
        if (words->empty()) continue;

        const StepForm* form = nullptr;
        for (const StepForm& f : kSteps)
            if ((*words)[0] == f.name) form = &f;
        if (!form) return fail("unknown step \"" + (*words)[0] + "\"");
        AutomationStep step;
        step.line = number;
        step.action = form->action;
        step.words = *words;
        const std::vector<std::string>& w = step.words;
        // args counts the words after the step name, e.g. 2 for "key Main Ctrl+S".
        size_t args = w.size() - 1;
        auto wrongCount = [&] {
            return fail("wrong number of arguments (" + std::to_string(args) + ") for " + form->name +
                        "; usage: " + form->usage);
        };
        auto target = [&](const std::string& t) {
            std::optional<AutomationTarget> parsed = ParseTarget(t, why);
            if (parsed) step.target = std::move(*parsed);
            return parsed.has_value();
        };
        // Accepts 0 to kLongestWaitMs and stores the value in step.ms; otherwise it sets why for
        // fail.
        auto milliseconds = [&](const std::string& t) {
            std::optional<long long> ms = ParseNumber(t, 0, kLongestWaitMs);
            if (ms) step.ms = static_cast<unsigned>(*ms);
            else why = "\"" + t + "\" is not a number of milliseconds";
            return ms.has_value();
        };

        switch (step.action) {
        case AutomationAction::Wait:
        case AutomationAction::Gone:
            if (args != 1) return wrongCount();
            if (!ParseWindowClass(w[1], step.windowClass, why)) return fail(why);
            break;
        case AutomationAction::Click:
            if (args != 1) return wrongCount();
            if (!target(w[1])) return fail(why);
            break;
        case AutomationAction::Type:
            if (args != 2) return wrongCount();
            if (!target(w[1])) return fail(why);
            step.value = w[2];
            break;
        case AutomationAction::Key:
            if (args != 2) return wrongCount();
            if (!ParseWindowClass(w[1], step.windowClass, why)) return fail(why);
            if (!ParseKey(w[2], step.keycode, step.modifiers, why)) return fail(why);
            break;
        case AutomationAction::Drop:
            if (args < 2) return wrongCount();
            if (!ParseWindowClass(w[1], step.windowClass, why)) return fail(why);
            // Needs the class plus at least one file; every file is made absolute against base.
            for (size_t i = 2; i < w.size(); ++i) step.paths.push_back(Absolute(w[i], base));
            break;
        case AutomationAction::Choose:
            if (args < 1) return wrongCount();
            // Only "choose cancel" on its own leaves paths empty; with more words, "cancel" is
            // taken as a file name like the rest.
            if (!(args == 1 && w[1] == "cancel"))
                for (size_t i = 1; i < w.size(); ++i) step.paths.push_back(Absolute(w[i], base));
            break;
        case AutomationAction::Expect: {
            if (args < 2 || args > 3) return wrongCount();
            if (!target(w[1])) return fail(why);
            const PropertyForm* property = nullptr;
            for (const PropertyForm& p : kProperties)
                if (w[2] == p.name) property = &p;
            if (!property)
                return fail("unknown property \"" + w[2] +
                            "\" (text, visible, hidden, enabled, disabled, selected, count, image)");
            step.property = property->property;
            // Fails both when a value is missing for text, count or image and when a value is
            // given to a property without one.
            if (property->takesValue != (args == 3))
                return fail(std::string("expect ... ") + property->name +
                            (property->takesValue ? " needs a value" : " takes no value"));
            if (args == 3) step.value = w[3];
            // For count the value is kept as text and also parsed into step.count, from 0 to
            // 100,000,000.
            if (step.property == AutomationProperty::Count) {
                std::optional<long long> n = ParseNumber(w[3], 0, 100000000);
                if (!n) return fail("\"" + w[3] + "\" is not a count");
                step.count = static_cast<int>(*n);
            }
            break;
        }
        case AutomationAction::Shot:
            if (args != 2) return wrongCount();
            if (!ParseWindowClass(w[1], step.windowClass, why)) return fail(why);
            step.paths.push_back(Absolute(w[2], base));
            break;
        case AutomationAction::Sleep:
        case AutomationAction::Timeout:
            if (args != 1) return wrongCount();
            if (!milliseconds(w[1])) return fail(why);
            break;
        }
        // step.words holds the words after ${NAME} expansion, so Describe shows the values that
        // were substituted.
        script.steps_.push_back(std::move(step));
    }
    return script;
}

}  // namespace vell
