/*
 * Reads and writes the settings file. LoadSettings uses ReadBounded to check that the path is a
 * regular file of bounded size. ParseSettings then passes each "key = value" line to the parser
 * that Setters holds for its key, filling a Settings that starts from the defaults. SaveSetting
 * reads the same file through ReadBounded, rewrites one key's line and puts the new text in place
 * by renaming a temporary file. The settings chosen for the process live in one static Settings,
 * which SetCurrentSettings overwrites and CurrentSettings hands out by reference.
 */
#include "Settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <sstream>

#include "platform/FileSystem.h"
#include "platform/Folders.h"

namespace vell {

namespace {

// Strips spaces, tabs and carriage returns from both ends, so a file with CRLF line ends reads the
// same: "  key = v \r" gives "key = v", and a line of blanks alone gives an empty string.
std::string Trim(const std::string& s) {
    auto b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return {};
    auto e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

// The whole text must be a number: std::from_chars takes no leading blanks or "+", so "+5" fails,
// "12px" fails because the parse stops short of the end, and a value outside int fails with
// result_out_of_range.
bool ParseInt(const std::string& v, int& out) {
    auto r = std::from_chars(v.data(), v.data() + v.size(), out);
    return r.ec == std::errc() && r.ptr == v.data() + v.size() && !v.empty();
}

// Only these eight exact lower-case spellings count; "True" fails and leaves out as it was.
bool ParseBool(const std::string& v, bool& out) {
    if (v == "true" || v == "1" || v == "yes" || v == "on") out = true;
    else if (v == "false" || v == "0" || v == "no" || v == "off") out = false;
    else return false;
    return true;
}

bool IsHttpAddress(const std::string& v) {
    return v.rfind("http://", 0) == 0 || v.rfind("https://", 0) == 0;
}

// Each key's parser returns an error text, empty when the value is good.
using Setter = std::function<std::string(Settings&, const std::string&)>;

// Built once, on first use, and shared by every ParseSettings call; a key missing from this map
// only draws an "unknown setting" warning.
const std::map<std::string, Setter>& Setters() {
    static const std::map<std::string, Setter> setters = {
        {"service_base_url",
         [](Settings& s, const std::string& v) -> std::string {
             if (!IsHttpAddress(v)) return "must be an http:// address";
             s.serviceBaseUrl = v.back() == '/' ? v : v + "/";
             return {};
         }},
        {"database_passphrase",
         [](Settings& s, const std::string& v) -> std::string {
             if (v.empty()) return "must not be empty";
             s.databasePassphrase = v;
             return {};
         }},
        {"merchant_passphrase",
         [](Settings& s, const std::string& v) -> std::string {
             // Exactly 16 bytes, each passing std::isalnum; the loop reads them as unsigned char
             // so bytes above 127 are not handed to isalnum as negative values.
             if (v.size() != 16) return "must be 16 letters and digits";
             for (unsigned char c : v)
                 if (!std::isalnum(c)) return "must be 16 letters and digits";
             s.merchantPassphrase = v;
             return {};
         }},
        {"home_page_url",
         [](Settings& s, const std::string& v) -> std::string {
             if (!IsHttpAddress(v)) return "must be an http or https address";
             s.homePageUrl = v;
             return {};
         }},
        {"feedback_url",
         [](Settings& s, const std::string& v) -> std::string {
             if (!IsHttpAddress(v)) return "must be an http or https address";
             s.feedbackUrl = v;
             return {};
         }},
        {"merchant_help_url",
         [](Settings& s, const std::string& v) -> std::string {
             if (!IsHttpAddress(v)) return "must be an http or https address";
             s.merchantHelpUrl = v;
             return {};
         }},
        {"log_threshold",
         [](Settings& s, const std::string& v) -> std::string {
             // Parsed straight into the field; any whole number, negative ones included, is
             // accepted.
             if (!ParseInt(v, s.logThreshold)) return "must be a whole number";
             return {};
         }},
        {"http_timeout_seconds",
         [](Settings& s, const std::string& v) -> std::string {
             int n = 0;
             // Zero and negative timeouts are refused.
             if (!ParseInt(v, n) || n < 1) return "must be a whole number of seconds, at least 1";
             s.httpTimeoutSeconds = n;
             return {};
         }},
        {"max_book_bytes",
         [](Settings& s, const std::string& v) -> std::string {
             std::size_t used = 0;
             unsigned long long n = 0;
             try {
                 // std::stoull throws on text with no number and on values beyond unsigned long
                 // long; either way used becomes 0, so the check below rejects the value.
                 n = std::stoull(v, &used);
             } catch (...) {
                 used = 0;
             }
             // stoull skips leading blanks and accepts a minus sign, wrapping "-1" to a huge
             // value, so the first character must be a digit. used must reach the end, so "2G"
             // fails. The least allowed is 1024 * 1024 = 1048576 bytes.
             if (used != v.size() || v.empty() || !std::isdigit(static_cast<unsigned char>(v[0])) || n < 1024 * 1024)
                 return "must be a whole number of bytes, at least 1048576";
             s.maxBookBytes = n;
             return {};
         }},
        {"main_window_size",
         [](Settings& s, const std::string& v) -> std::string {
             // ParseWindowSize leaves both fields as they were on failure, so a bad value keeps
             // the default, or the size from an earlier good line of the same file.
             if (!ParseWindowSize(v, s.mainWindowWidth, s.mainWindowHeight))
                 return "must be WIDTHxHEIGHT in pixels, like 600x800";
             return {};
         }},
        {"http_verbose",
         [](Settings& s, const std::string& v) -> std::string {
             if (!ParseBool(v, s.httpVerbose)) return "must be true or false";
             return {};
         }},
    };
    return setters;
}

// Keys whose bad value keeps the default with a warning instead of failing the load: the
// program writes them, and a damaged one must not keep it from starting.
bool Lenient(const std::string& key) { return key == "main_window_size"; }

// One Settings for the whole process, made with the defaults on first use.
Settings& CurrentStorage() {
    static Settings current;
    return current;
}

}  // namespace

std::filesystem::path DefaultSettingsPath() {
    auto folder = ConfigFolder();
    // With no configuration folder the bare name comes back, a path relative to the working
    // directory.
    return folder.empty() ? std::filesystem::path("settings.ini") : folder / "settings.ini";
}

// Lines are counted from 1 for the "file:line: " prefix. A key may appear more than once; each
// line overwrites the one before, so the last good value wins. Reading stops at the first
// malformed line or bad value with ok false, and the fields set by earlier lines stay in
// result.settings.
SettingsLoad ParseSettings(const std::string& text, const std::string& fileName) {
    SettingsLoad result;
    std::istringstream in(text);
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        std::string where = fileName + ":" + std::to_string(number) + ": ";
        std::string t = Trim(line);
        // Blank lines and lines whose first non-blank character is "#" are skipped; a "#" later in
        // a line is part of the value.
        if (t.empty() || t[0] == '#') continue;
        auto eq = t.find('=');
        if (eq == std::string::npos) {
            result.ok = false;
            result.error = where + "expected 'key = value'";
            return result;
        }
        std::string key = Trim(t.substr(0, eq));
        std::string value = Trim(t.substr(eq + 1));
        auto it = Setters().find(key);
        if (it == Setters().end()) {
            result.warnings.push_back(where + "unknown setting '" + key + "'");
            continue;
        }
        std::string problem = it->second(result.settings, value);
        // For a lenient key the warning takes the error's place and reading goes on with the next
        // line.
        if (!problem.empty() && Lenient(key)) {
            result.warnings.push_back(where + key + " " + problem + "; the default is used");
            continue;
        }
        if (!problem.empty()) {
            result.ok = false;
            result.error = where + key + " " + problem;
            return result;
        }
    }
    return result;
}

namespace {

// The message names the path first, as "path: reason".
SettingsLoad Refused(const std::filesystem::path& path, const std::string& why) {
    SettingsLoad failed;
    failed.ok = false;
    failed.error = path.string() + ": " + why;
    return failed;
}

// The file's text, read only when it is a regular file and at most kMaxSettingsBytes long;
// otherwise the reason it is not read.
std::optional<std::string> ReadBounded(const std::filesystem::path& path, std::string& why) {
    // Asked without opening: opening a FIFO waits for a writer, and /dev/zero never ends.
    if (IsFolder(path)) {
        why = "is a folder, not a settings file";
        return std::nullopt;
    }
    if (!IsRegularFile(path)) {
        why = "is not a regular file";
        return std::nullopt;
    }
    int fd;
    do {
        // O_NONBLOCK keeps the open from waiting if a FIFO has taken the name since the check, and
        // O_NOCTTY keeps a terminal from becoming the controlling one.
        fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        why = std::string("cannot be read: ") + std::strerror(errno);
        return std::nullopt;
    }
    std::string text;
    struct stat st {};
    // Checked again on what was opened: the name may have been given to something else meanwhile.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        why = "is not a regular file";
    } else {
        // Read in blocks of 64 KiB until end of file.
        char block[65536];
        for (;;) {
            ssize_t got = ::read(fd, block, sizeof block);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) {
                why = std::string("cannot be read: ") + std::strerror(errno);
                break;
            }
            if (got == 0) break;
            // The size is checked before appending, so a file of exactly kMaxSettingsBytes
            // (1048576) bytes is read and one byte more is refused; a file that grows while being
            // read is bounded the same way.
            if (text.size() + static_cast<std::size_t>(got) > kMaxSettingsBytes) {
                why = "is larger than " + std::to_string(kMaxSettingsBytes) + " bytes; a settings file is a few lines";
                break;
            }
            text.append(block, static_cast<std::size_t>(got));
        }
    }
    ::close(fd);
    // why is set on each failure path and only there, so an empty why means the whole file was
    // read.
    if (!why.empty()) return std::nullopt;
    return text;
}

}  // namespace

// A missing path is not an error: the defaults come back with ok true. sourceFile is set whether
// the file existed or not, so later changes know where to go; a refused load returns before
// sourceFile is set.
SettingsLoad LoadSettings(const std::filesystem::path& path) {
    SettingsLoad load;
    if (Exists(path)) {
        std::string why;
        auto text = ReadBounded(path, why);
        if (!text) return Refused(path, why);
        load = ParseSettings(*text, path.string());
    }
    load.settings.sourceFile = path;
    return load;
}

// 600 and 800 give "600x800"; no range is checked here.
std::string FormatWindowSize(int width, int height) { return std::to_string(width) + "x" + std::to_string(height); }

// The first "x" splits: "600x800" gives 600 and 800, "600x" fails on the empty height, and "6x0x8"
// fails because "0x8" is not a whole number. Both numbers go into locals first, so a failure
// leaves width and height untouched.
bool ParseWindowSize(const std::string& text, int& width, int& height) {
    auto x = text.find('x');
    if (x == std::string::npos) return false;
    int w = 0, h = 0;
    if (!ParseInt(text.substr(0, x), w) || !ParseInt(text.substr(x + 1), h)) return false;
    if (w < 1 || h < 1 || w > 100000 || h > 100000) return false;
    width = w;
    height = h;
    return true;
}

bool SaveSetting(const std::filesystem::path& given, const std::string& key, const std::string& value,
                 std::string* error) {
    // A settings file linked from elsewhere (a dotfiles folder) stays linked: its target is written.
    std::error_code linkError;
    std::filesystem::path path = given;
    // is_symlink looks at the link itself; weakly_canonical follows it to its final target, and if
    // that fails the given path is used.
    if (std::filesystem::is_symlink(given, linkError)) {
        std::filesystem::path target = std::filesystem::weakly_canonical(given, linkError);
        if (!linkError) path = target;
    }
    auto fail = [&](const std::string& why) {
        if (error) *error = path.string() + ": " + why;
        return false;
    };
    std::string text;
    // A missing file starts from empty text; an existing one must pass the same checks as a load.
    if (Exists(path)) {
        std::string why;
        auto old = ReadBounded(path, why);
        if (!old) return fail(why);
        text = std::move(*old);
    }
    // The last line of the key wins when the file is read, so that is the one replaced.
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    int found = -1;
    // Every line, including comments and blank lines, is kept as read; found ends at the index of
    // the key's last line that is not a comment.
    while (std::getline(in, line)) {
        std::string t = Trim(line);
        auto eq = t.find('=');
        if (!t.empty() && t[0] != '#' && eq != std::string::npos && Trim(t.substr(0, eq)) == key)
            found = static_cast<int>(lines.size());
        lines.push_back(line);
    }
    std::string entry = key + " = " + value;
    // The new line always reads "key = value" with single spaces, whatever spacing the old line
    // had.
    if (found >= 0) lines[static_cast<std::size_t>(found)] = entry;
    else lines.push_back(entry);
    std::string out;
    // Each line is written back followed by "\n", so a file whose last line had no newline gains
    // one, and carriage returns kept inside lines stay.
    for (const std::string& l : lines) out += l + "\n";

    std::error_code ec;
    // A failure to make the folder is not reported here; the open below then fails with its own
    // reason.
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
    std::filesystem::path temp = path;
    // The temporary file sits beside the target in the same folder, so the rename below replaces
    // the target in one step.
    temp += ".new";
    int fd;
    do {
        // O_NOFOLLOW makes the open fail if a link sits at the ".new" name, O_TRUNC drops anything
        // an earlier failed save left there, and the mode lets only the user read the new file.
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return fail(std::string("cannot be written: ") + std::strerror(errno));
    std::size_t done = 0;
    bool ok = true;
    // write may put fewer bytes than asked, so the loop carries on from done; a return of 0 counts
    // as failure so the loop cannot spin.
    while (done < out.size()) {
        ssize_t put = ::write(fd, out.data() + done, out.size() - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            ok = false;
            break;
        }
        done += static_cast<std::size_t>(put);
    }
    // errno is kept before fsync, close and rename can change it, so the message names the first
    // step that failed.
    int savedErrno = errno;
    // fsync comes before the rename, so the file the name points to afterwards already holds its
    // whole text on disk.
    if (ok && ::fsync(fd) != 0) ok = false, savedErrno = errno;
    if (::close(fd) != 0 && ok) ok = false, savedErrno = errno;
    if (ok && ::rename(temp.c_str(), path.c_str()) != 0) ok = false, savedErrno = errno;
    if (!ok) {
        ::unlink(temp.c_str());
        return fail(std::string("cannot be written: ") + std::strerror(savedErrno));
    }
    return true;
}

const Settings& CurrentSettings() { return CurrentStorage(); }

// The whole struct is copied over the stored one, so references taken from CurrentSettings see the
// new values.
void SetCurrentSettings(const Settings& settings) { CurrentStorage() = settings; }

}  // namespace vell
