#pragma once
// Hostile archives for the unpacking tests (entries whose headers lie, bombs), a stand-in for the
// disk's free space, and scoped settings and stop requests that are put back afterwards.
#include <minizip/zip.h>
#include <sys/inotify.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/Settings.h"
#include "book/EpubContainer.h"
#include "platform/DiskSpace.h"
#include "platform/StopRequest.h"

namespace vell::test {

// Raw deflate (no zlib header), as stored in a ZIP entry.
inline std::string Deflate(const std::string& data, int level = 9) {
    z_stream zs{};
    if (deflateInit2(&zs, level, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    std::string out(deflateBound(&zs, data.size()), '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    int rc = deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    if (rc != Z_STREAM_END) throw std::runtime_error("deflate");
    return out;
}

inline uLong Crc(const std::string& data) {
    return crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()));
}

// An entry written as given: its bytes as they lie in the archive and whatever header a test
// wants them to have.
struct RawEntry {
    std::string name;
    std::string raw;  // the stored bytes (deflated already when method is Z_DEFLATED)
    int method = 0;   // 0 stored, Z_DEFLATED
    std::uint64_t declaredSize = 0;
    uLong crc = 0;

    // An honest entry: the header tells the truth about `data`.
    static RawEntry Honest(const std::string& name, const std::string& data, bool deflated = true) {
        return {name, deflated ? Deflate(data) : data, deflated ? Z_DEFLATED : 0, data.size(), Crc(data)};
    }
};

inline void WriteRawZip(const std::filesystem::path& path, const std::vector<RawEntry>& entries) {
    zipFile zf = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
    if (!zf) throw std::runtime_error("cannot create " + path.string());
    for (const auto& e : entries) {
        zip_fileinfo info{};
        if (zipOpenNewFileInZip2_64(zf, e.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, e.method, 9, 1, 1) !=
                ZIP_OK ||
            zipWriteInFileInZip(zf, e.raw.data(), static_cast<unsigned>(e.raw.size())) != ZIP_OK ||
            zipCloseFileInZipRaw64(zf, e.declaredSize, e.crc) != ZIP_OK) {
            zipClose(zf, nullptr);
            throw std::runtime_error("cannot write entry " + e.name);
        }
    }
    if (zipClose(zf, nullptr) != ZIP_OK) throw std::runtime_error("cannot close " + path.string());
}

// Bytes that deflate about 3:1, so that large entries stay far from any ratio limit.
inline std::string TextLike(std::size_t size, unsigned seed = 1) {
    std::string out;
    out.reserve(size);
    std::uint32_t x = seed * 2654435761u + 1;
    while (out.size() < size) {
        x = x * 1664525u + 1013904223u;
        out += static_cast<char>('a' + (x >> 24) % 16);
    }
    return out;
}

// Bytes that do not deflate at all.
inline std::string Noise(std::size_t size, unsigned seed = 7) {
    std::string out(size, '\0');
    std::uint64_t x = seed;
    for (auto& c : out) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        c = static_cast<char>(x);
    }
    return out;
}

// Sizes of the regular files below a folder, added up; 0 when it is gone.
inline std::uint64_t BytesBelow(const std::filesystem::path& root) {
    std::uint64_t sum = 0;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_regular_file(ec)) sum += it->file_size(ec);
    }
    return sum;
}

// The settings in force for the scope.
class ScopedSettings {
public:
    explicit ScopedSettings(const Settings& s) : old_(CurrentSettings()) { SetCurrentSettings(s); }
    ~ScopedSettings() { SetCurrentSettings(old_); }
    ScopedSettings(const ScopedSettings&) = delete;
    ScopedSettings& operator=(const ScopedSettings&) = delete;

private:
    Settings old_;
};

inline Settings WithMaxBookBytes(std::uint64_t bytes) {
    Settings s;
    s.maxBookBytes = bytes;
    return s;
}

// A disk of `capacity` bytes holding only what lies below `folder` now, or less as others fill
// it: every question takes `shrinkPerQuestion` more. `onQuestion` runs at each question with its
// number (from 1) and the bytes then below `folder`. Only those given its Probe() ask it; the
// questions may come from several threads at once, and are answered one at a time.
class FakeDisk {
public:
    FakeDisk(std::filesystem::path folder, std::uint64_t capacity, std::uint64_t shrinkPerQuestion = 0)
        : folder_(std::move(folder)), capacity_(capacity), shrink_(shrinkPerQuestion) {}
    FakeDisk(const FakeDisk&) = delete;
    FakeDisk& operator=(const FakeDisk&) = delete;

    // What the unpacking or the task under test asks; it must not outlive the disk.
    DiskSpace::Probe Probe() {
        return [this](const std::filesystem::path&) { return Answer(); };
    }
    // The limits of the settings in force, with this disk.
    UnpackLimits Limits() {
        UnpackLimits limits = CurrentUnpackLimits();
        limits.diskSpace = Probe();
        return limits;
    }

    static constexpr std::uint64_t kTotal = 100ULL << 30;
    int questions = 0;
    std::vector<std::uint64_t> usedAtQuestion;
    std::function<void(int, std::uint64_t)> onQuestion;

    // Requests a stop at the question numbered `look`, noting the bytes written by then.
    void StopAt(int look, std::uint64_t& writtenAtStop) {
        onQuestion = [look, &writtenAtStop](int question, std::uint64_t used) {
            if (question == look) {
                writtenAtStop = used;
                RequestStop();
            }
        };
    }

private:
    std::optional<DiskSpace> Answer() {
        std::lock_guard lock(mutex_);
        ++questions;
        std::uint64_t below = BytesBelow(folder_);
        usedAtQuestion.push_back(below);
        if (onQuestion) onQuestion(questions, below);
        std::uint64_t used = below + shrink_ * (questions - 1);
        DiskSpace d;
        d.total = kTotal;
        d.available = d.Margin() + (capacity_ > used ? capacity_ - used : 0);
        return d;
    }

    std::filesystem::path folder_;
    std::uint64_t capacity_;
    std::uint64_t shrink_;
    std::mutex mutex_;
};

// Every regular file below `root`, relative to it, with "/" separators, sorted.
inline std::vector<std::string> FilesBelow(const std::filesystem::path& root) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root))
        if (e.is_regular_file()) out.push_back(std::filesystem::relative(e.path(), root).generic_string());
    std::sort(out.begin(), out.end());
    return out;
}

// No stop request before or after the scope.
struct StopRequestScope {
    StopRequestScope() { ClearStopRequest(); }
    ~StopRequestScope() { ClearStopRequest(); }
};

// Whether anything was made directly in a folder since the watch began.
class CreationWatch {
public:
    explicit CreationWatch(const std::filesystem::path& folder) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        if (fd_ < 0 || inotify_add_watch(fd_, folder.c_str(), IN_CREATE | IN_MOVED_TO) < 0)
            throw std::runtime_error("inotify on " + folder.string());
    }
    ~CreationWatch() { close(fd_); }
    CreationWatch(const CreationWatch&) = delete;
    CreationWatch& operator=(const CreationWatch&) = delete;

    bool AnythingMade() const {
        alignas(inotify_event) char buf[4096];
        return read(fd_, buf, sizeof buf) > 0;
    }

private:
    int fd_;
};

}  // namespace vell::test
