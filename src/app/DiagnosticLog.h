#pragma once
// The process-wide diagnostic log: an append-only file of dated entries, filtered by a level
// threshold. Reports are made only while the threshold admits DEBUG entries.
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

namespace vell {

enum class LogLevel { Debug = 0, Info = 1, Warning = 2, Error = 3, Fatal = 4 };

// Nine characters each, brackets and blanks included.
const char* LogLevelLabel(LogLevel level);

class DiagnosticLog {
public:
    // The single instance, made on first use; it opens the log file then.
    static DiagnosticLog& Instance();

    static void SetPath(const std::filesystem::path& path);
    static std::filesystem::path Path();
    static void SetThreshold(int threshold);
    static int Threshold();
    // Closes the file; the next Instance() opens it again. For a new log path and for tests.
    static void Close();

    // Writes one DEBUG entry, unless the log has no file or the threshold is above 0.
    void WriteDebug(std::string_view message);
    bool IsOpen() const { return file_ != nullptr; }

private:
    DiagnosticLog() = default;
    std::FILE* file_ = nullptr;
};

// The longest report text; longer ones are cut at a character boundary.
constexpr std::size_t kMaxReportBytes = 1022;

// "func: NAME, line: N, " + the printf-style message, cut to kMaxReportBytes, written as a
// DEBUG entry. Does nothing while the threshold is above 0.
void Report(const char* name, int line, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
std::string ComposeReport(const char* name, int line, std::string_view message);

}  // namespace vell

#define VELL_REPORT(name, ...) ::vell::Report(name, __LINE__, __VA_ARGS__)
