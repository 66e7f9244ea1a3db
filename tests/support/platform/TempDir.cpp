/*
 * Test helpers for scratch folders, scoped environment variables, whole-file reads and writes, and
 * finding the built programs.
 */
#include "support/platform/TempDir.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/Folders.h"
#include "platform/Random.h"

namespace vell::test {

TempDir::TempDir() : path_(vell::TempFolder() / ("vell-test-" + vell::RandomHex(8))) {
    std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error-code form keeps a failed removal from throwing out of a destructor.
    std::filesystem::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(std::string name, const std::string& value) : name_(std::move(name)) {
    const char* old = std::getenv(name_.c_str());
    had_ = old != nullptr;
    // Whether the variable existed is kept apart from its value, so a variable that was set to
    // empty is restored rather than removed.
    if (had_) old_ = old;
    setenv(name_.c_str(), value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
    if (had_) setenv(name_.c_str(), old_.c_str(), 1);
    else unsetenv(name_.c_str());
}

void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

// A file that cannot be opened gives empty text rather than an error.
std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::filesystem::path BinaryFolder() {
    // VELL_TEST_BIN, when set, overrides the folder of the running executable.
    const char* bin = std::getenv("VELL_TEST_BIN");
    return bin ? std::filesystem::path(bin) : vell::ExecutableFolder();
}

}  // namespace vell::test
