#pragma once
// The program's settings: a file of "key = value" lines with "#" comments, every key optional.
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace vell {

struct Settings {
    std::string serviceBaseUrl = "http://127.0.0.1:8080/";
    std::string databasePassphrase = "mivqazle5826";
    // Shared with the service for the merchant request; the development service knows this one.
    std::string merchantPassphrase = "vell2013merchant";
    std::string homePageUrl = "http://127.0.0.1:8080/";
    std::string feedbackUrl = "http://127.0.0.1:8080/feedback";
    std::string merchantHelpUrl = "http://127.0.0.1:8080/help/merchant-notify.pdf";
    int logThreshold = 1;
    int httpTimeoutSeconds = 30;
    // The most one book may unpack to; the free space of the temporary folder also bounds it.
    unsigned long long maxBookBytes = 2ULL << 30;
    bool httpVerbose = false;
    // The main window's size when not maximised, as it was at the last close. A value that
    // cannot be read keeps this default (with a warning): the program writes it itself.
    int mainWindowWidth = 600;
    int mainWindowHeight = 800;
    // The file these settings came from (or would have, when it was missing); empty when they
    // were not loaded from a file. Changes the program keeps go there.
    std::filesystem::path sourceFile;
};

struct SettingsLoad {
    Settings settings;
    bool ok = true;
    // Why the file could not be used, naming the file and line.
    std::string error;
    // Lines that were read but not understood (unknown keys), naming the file and line.
    std::vector<std::string> warnings;
};

// $XDG_CONFIG_HOME/vellstream/settings.ini, else ~/.config/vellstream/settings.ini.
std::filesystem::path DefaultSettingsPath();
// The most a settings file may hold.
inline constexpr std::size_t kMaxSettingsBytes = 1 << 20;

// A missing file gives the defaults. A malformed line or value fails the load, and so does a
// file that is not a regular file (a folder, a FIFO, a device: asked without opening it) or
// is larger than kMaxSettingsBytes; the error names the file.
SettingsLoad LoadSettings(const std::filesystem::path& path);
SettingsLoad ParseSettings(const std::string& text, const std::string& fileName);

// Sets one key in the settings file, keeping every other line as it was: the key's last line
// is replaced, or the key is added at the end. A missing file (and folder) is made. The new file
// takes the old one's place in one step, so a failure leaves the old file whole. False with the
// reason in `error` when the file cannot be read or written.
bool SaveSetting(const std::filesystem::path& path, const std::string& key, const std::string& value,
                 std::string* error = nullptr);
// "600x800" for the main window size, and back: false, with the sizes untouched, for anything
// but two whole numbers of 1 to 100000 pixels joined by an "x".
std::string FormatWindowSize(int width, int height);
bool ParseWindowSize(const std::string& text, int& width, int& height);

// The settings in force for this process, set once at start-up before any task runs.
const Settings& CurrentSettings();
void SetCurrentSettings(const Settings& settings);

}  // namespace vell
