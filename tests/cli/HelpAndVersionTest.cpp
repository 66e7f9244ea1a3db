// --help, --version and "help COMMAND" of the programs: they answer without touching the
// data root, the settings or a display.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "support/platform/CliRunner.h"
#include "support/platform/TempDir.h"

using namespace vell;

namespace {

// One run to check: which program, its arguments, the exit status it must give, and two regexes
// that must cover all of standard output and standard error. An empty pattern therefore demands
// empty output.
struct Case {
    const char* name;
    const char* program;  // another program of the build than vellstream-cli, or nullptr
    std::vector<std::string> args;
    int status;
    const char* out;  // a pattern the whole standard output matches
    const char* err;  // a pattern the whole standard error matches
};

}  // namespace

TEST(HelpAndVersion, AnswerWithoutStartingAnything) {
    // In these patterns "[^]*" stands for any text, newlines included, because ECMAScript's '.'
    // stops at a newline. "[^\n]*" keeps a match within one line.
    const Case cases[] = {
        {"cli version", nullptr, {"--version"}, 0, "vellstream-cli [0-9]+\\.[0-9]+\\.[0-9]+\n", ""},
        {"cli help lists every command",
         nullptr,
         {"--help"},
         0,
         "usage: vellstream-cli [^]*help \\[COMMAND\\][^]*vellstream-cli inspect [^]*vellstream-cli merchant update "
         "[^]*",
         ""},
        {"help of one command",
         nullptr,
         {"help", "inspect"},
         0,
         "usage: vellstream-cli inspect \\[--json\\] BOOK\\.epub\\.\\.\\.\n",
         ""},
        {"help of a two-word command",
         nullptr,
         {"help", "merchant", "get"},
         0,
         "usage: vellstream-cli merchant get --user-id UID [^\n]*--show-secrets\\]\n",
         ""},
        {"a command's --help",
         nullptr,
         {"lock", "--name", "x", "--help"},
         0,
         "usage: vellstream-cli lock [^\n]*\n",
         ""},
        {"help of no such command", nullptr, {"help", "nosuch"}, 2, "", "vellstream-cli: no command 'nosuch'\n[^]*"},
        {"window program version", "vellstream", {"--version"}, 0, "vellstream [0-9]+\\.[0-9]+\\.[0-9]+\n", ""},
        {"window program help", "vellstream", {"--help"}, 0, "usage: vellstream \\[--config FILE\\][^]*", ""},
        {"window program unknown option",
         "vellstream",
         {"--bogus"},
         2,
         "",
         "vellstream: unknown option '--bogus'\nusage: [^]*"},
        {"service version",
         "vellstream-devservice",
         {"--version"},
         0,
         "vellstream-devservice [0-9]+\\.[0-9]+\\.[0-9]+\n",
         ""},
        {"service help",
         "vellstream-devservice",
         {"--help"},
         0,
         "usage: vellstream-devservice [^]*--version\n[^]*",
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh folder, so the check at the end that no "data" folder exists
        // covers only this case's run.
        test::TempDir dir;
        test::CliRunner run{dir.path()};
        // No data root may be made and no display is needed for these answers.
        run.SetEnv("XDG_DATA_HOME", (dir.path() / "data").string());
        run.SetEnv("XDG_CONFIG_HOME", (dir.path() / "config").string());
        // With DISPLAY and SDL_VIDEODRIVER empty, a program that reached for a window would find
        // no display to use, and these answers must not need one.
        run.SetEnv("DISPLAY", "");
        run.SetEnv("SDL_VIDEODRIVER", "");
        test::CliResult r;
        if (c.program) {
            // The other programs are looked for beside vellstream-cli, in the same build folder.
            // The vector starts with that full path, and the case's arguments follow it.
            std::vector<std::string> argv{(test::CliRunner::Program().parent_path() / c.program).string()};
            argv.insert(argv.end(), c.args.begin(), c.args.end());
            r = run.RunProgram(argv);
        } else {
            r = run.Run(c.args);
        }
        EXPECT_EQ(r.status, c.status);
        // regex_match must cover the whole text, unlike regex_search, so any extra line before or
        // after the expected answer fails the case.
        EXPECT_TRUE(std::regex_match(r.out, std::regex(c.out))) << r.out;
        EXPECT_TRUE(std::regex_match(r.err, std::regex(c.err))) << r.err;
        EXPECT_FALSE(std::filesystem::exists(dir.path() / "data")) << "nothing is made for a help answer";
    }
}
