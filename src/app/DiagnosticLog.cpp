/*
 * Keeps the log's path, threshold and single instance in one function-local struct behind one
 * mutex, so the static setters work before any instance exists. Instance() opens the file at
 * whatever path is set at that moment and registers Close() once for program exit. Close() clears
 * the instance pointer, so a path set afterwards takes effect on the next Instance(). Report
 * builds the text and WriteDebug stamps it with local time and appends one CRLF-ended line.
 */
#include "DiagnosticLog.h"

#include <cstdarg>
#include <ctime>
#include <vector>

#include "platform/TextEncoding.h"

namespace vell {

namespace {

struct LogState {
    std::mutex mutex;
    std::filesystem::path path;
    // Starts at 1, so nothing is written until the threshold is set to 0 or below; atomic so
    // callers can test it without the mutex.
    std::atomic<int> threshold{1};
    DiagnosticLog* instance = nullptr;
};

LogState& State() {
    static LogState state;
    return state;
}

}  // namespace

const char* LogLevelLabel(LogLevel level) {
    switch (level) {
    case LogLevel::Debug: return "[DEBUG  ]";
    case LogLevel::Info: return "[INFO   ]";
    case LogLevel::Warning: return "[WARNING]";
    case LogLevel::Error: return "[ERROR  ]";
    case LogLevel::Fatal: return "[FATAL  ]";
    }
    return "[DEBUG  ]";
}

DiagnosticLog& DiagnosticLog::Instance() {
    auto& st = State();
    std::lock_guard lock(st.mutex);
    if (!st.instance) {
        // Close() never destroys this object, it only closes the file and resets the pointer, so
        // earlier references stay valid.
        static DiagnosticLog log;
        st.instance = &log;
        // With no path set the file stays null and every WriteDebug returns without writing.
        if (!st.path.empty()) log.file_ = std::fopen(st.path.c_str(), "a+");
        static bool registered = false;
        if (!registered) {
            registered = true;
            std::atexit([] { DiagnosticLog::Close(); });
        }
    }
    return *st.instance;
}

void DiagnosticLog::SetPath(const std::filesystem::path& path) {
    auto& st = State();
    std::lock_guard lock(st.mutex);
    st.path = path;
}

std::filesystem::path DiagnosticLog::Path() {
    auto& st = State();
    std::lock_guard lock(st.mutex);
    return st.path;
}

void DiagnosticLog::SetThreshold(int threshold) { State().threshold = threshold; }
int DiagnosticLog::Threshold() { return State().threshold; }

void DiagnosticLog::Close() {
    auto& st = State();
    std::lock_guard lock(st.mutex);
    if (st.instance && st.instance->file_) {
        std::fclose(st.instance->file_);
        st.instance->file_ = nullptr;
    }
    st.instance = nullptr;
}

void DiagnosticLog::WriteDebug(std::string_view message) {
    auto& st = State();
    // Tested before locking, so suppressed entries take no lock.
    if (st.threshold > 0) return;
    std::lock_guard lock(st.mutex);
    if (!file_) return;
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    std::string entry;
    entry.reserve(message.size() + 40);
    entry += '[';
    entry += stamp;
    entry += "]\t";
    entry += LogLevelLabel(LogLevel::Debug);
    entry += '\t';
    entry += message;
    entry += "\r\n";
    // Write errors are ignored: the log must never stop the program.
    std::fwrite(entry.data(), 1, entry.size(), file_);
    std::fflush(file_);
}

std::string ComposeReport(const char* name, int line, std::string_view message) {
    std::string text = "func: ";
    text += name;
    text += ", line: ";
    text += std::to_string(line);
    text += ", ";
    text += message;
    return std::string(TruncateUtf8(text, kMaxReportBytes));
}

void Report(const char* name, int line, const char* format, ...) {
    if (DiagnosticLog::Threshold() > 0) return;
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    // A va_list can be walked only once, so the size pass uses a copy; for "%d" with 42 it returns
    // 2, the buffer gets 3 for the terminator, then shrinks to 2.
    int needed = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string message;
    if (needed > 0) {
        message.resize(static_cast<std::size_t>(needed) + 1);
        std::vsnprintf(message.data(), message.size(), format, args);
        message.resize(static_cast<std::size_t>(needed));
    }
    va_end(args);
    DiagnosticLog::Instance().WriteDebug(ComposeReport(name, line, message));
}

}  // namespace vell
