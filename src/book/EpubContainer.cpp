#include "EpubContainer.h"

#include <tinyxml.h>
#include <unzip.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <vector>

#include "XmlFile.h"
#include "XmlNames.h"
#include "app/Settings.h"
#include "platform/DiskSpace.h"
#include "platform/FileSystem.h"
#include "platform/Folders.h"
#include "platform/Guid.h"
#include "platform/StopRequest.h"
#include "platform/TextEncoding.h"

namespace vell {
namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

struct UnzCloser {
    void operator()(void* zf) const { unzClose(zf); }
};

// A ratio deflate cannot honestly reach (its best is about 1032:1 on a single repeated byte).
constexpr std::uint64_t kMaxRatio = 1000;
// Entries up to this size are not judged by their ratio: a few bytes say nothing about one
// (an empty file, a header with a zero compressed size), and the whole-book cap still counts them.
constexpr std::uint64_t kRatioFloor = 64 << 10;

bool RatioTooHigh(const unz_file_info64& info) {
    if (info.uncompressed_size <= kRatioFloor) return false;
    return static_cast<unsigned __int128>(info.compressed_size) * kMaxRatio < info.uncompressed_size;
}

std::string Quoted(const std::string& name) { return "\"" + name + "\""; }

int WriteFailure() { return errno == ENOSPC || errno == EDQUOT ? kUnpackNoSpace : UNZ_ERRNO; }

// What the whole unpacking may still write.
struct Budget {
    std::uint64_t book = 0;  // left of max_book_bytes
    std::uint64_t disk = 0;  // left of the free space less the margin
};

struct Buffers {
    std::vector<char> raw = std::vector<char>(256 * 1024);
    std::vector<char> plain = std::vector<char>(256 * 1024);
};

// The stored bytes of one entry, read straight from the archive file in large pieces: the
// zip library would copy them a byte at a time and take a CRC of the compressed bytes that
// nobody needs, which made up a third of the unpacking.
class RawEntryReader {
public:
    RawEntryReader(int fd, std::uint64_t offset, std::uint64_t length) : fd_(fd), at_(offset), left_(length) {}

    // Bytes read (0 at the end of the entry), or a zip library error code.
    int Read(char* buffer, std::size_t size) {
        if (left_ == 0) return 0;
        std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(size, left_));
        ssize_t got;
        do {
            got = ::pread(fd_, buffer, want, static_cast<off_t>(at_));
        } while (got < 0 && errno == EINTR);
        if (got < 0) return UNZ_ERRNO;
        if (got == 0) return UNZ_BADZIPFILE;  // the archive ends inside the entry
        at_ += static_cast<std::uint64_t>(got);
        left_ -= static_cast<std::uint64_t>(got);
        return static_cast<int>(got);
    }

private:
    int fd_;
    std::uint64_t at_;
    std::uint64_t left_;
};

// Writes the current entry to `target`. The entry is read raw and inflated here, so that its
// declared size, not the compressed stream, decides how much may be written: a stream that
// yields more is refused before the excess is written. The CRC and the length are checked at
// the end. On failure the partial file is removed so that nothing half-written looks complete.
// `archive` is a descriptor of the archive file that zf reads.
int ExtractCurrent(unzFile zf, int archive, const unz_file_info64& info, const std::string& target, Buffers& buf,
                   std::uint64_t& written, const std::function<bool()>& stop) {
    // An encrypted entry would need a password; a method other than stored or deflated cannot
    // be read here.
    if ((info.flag & 1) != 0 || (info.compression_method != 0 && info.compression_method != Z_DEFLATED))
        return UNZ_BADZIPFILE;
    const bool deflated = info.compression_method == Z_DEFLATED;
    int method = 0, level = 0;
    int rc = unzOpenCurrentFile2(zf, &method, &level, 1);
    if (rc != UNZ_OK) return rc;
    // Where the entry's data begins, once the library has read its local header.
    RawEntryReader reader(archive, unzGetCurrentFileZStreamPos64(zf), info.compressed_size);
    z_stream zs{};
    if (deflated && inflateInit2(&zs, -MAX_WBITS) != Z_OK) {
        unzCloseCurrentFile(zf);
        return UNZ_INTERNALERROR;
    }
    std::FILE* out = std::fopen(target.c_str(), "wb");
    if (!out) {
        rc = WriteFailure();
        if (deflated) inflateEnd(&zs);
        unzCloseCurrentFile(zf);
        return rc;
    }

    std::uint64_t produced = 0;
    uLong crc = crc32(0, nullptr, 0);
    auto emit = [&](const char* data, std::size_t n) -> int {
        if (n > info.uncompressed_size - produced) return kUnpackEntryOverrun;
        if (std::fwrite(data, 1, n, out) != n) return WriteFailure();
        crc = crc32(crc, reinterpret_cast<const Bytef*>(data), static_cast<uInt>(n));
        produced += n;
        return UNZ_OK;
    };
    bool ended = false;
    while (rc == UNZ_OK) {
        if (StopRequested() || (stop && stop())) {
            rc = kUnpackStopped;
            break;
        }
        int got = reader.Read(buf.raw.data(), buf.raw.size());
        if (got <= 0) {
            rc = got;
            break;
        }
        if (!deflated) {
            rc = emit(buf.raw.data(), static_cast<std::size_t>(got));
            continue;
        }
        if (ended) continue;  // bytes after the end of the stream are ignored
        zs.next_in = reinterpret_cast<Bytef*>(buf.raw.data());
        zs.avail_in = static_cast<uInt>(got);
        do {
            zs.next_out = reinterpret_cast<Bytef*>(buf.plain.data());
            zs.avail_out = static_cast<uInt>(buf.plain.size());
            int z = inflate(&zs, Z_NO_FLUSH);
            if (z == Z_STREAM_END) ended = true;
            else if (z != Z_OK && z != Z_BUF_ERROR) rc = Z_DATA_ERROR;
            if (rc == UNZ_OK) rc = emit(buf.plain.data(), buf.plain.size() - zs.avail_out);
        } while (rc == UNZ_OK && !ended && zs.avail_out == 0);
    }
    if (deflated) inflateEnd(&zs);
    if (std::fclose(out) != 0 && rc == UNZ_OK) rc = WriteFailure();
    int closeRc = unzCloseCurrentFile(zf);
    if (rc == UNZ_OK) rc = closeRc;
    if (rc == UNZ_OK && produced != info.uncompressed_size) rc = UNZ_BADZIPFILE;
    if (rc == UNZ_OK && crc != info.crc) rc = UNZ_CRCERROR;
    written += produced;
    if (rc != UNZ_OK) DeleteFileAt(target);
    return rc;
}

// The name of the current entry in UTF-8, and the name it is written under ("" for nothing).
struct EntryName {
    std::string raw;
    std::string clean;
    bool writes() const { return !clean.empty() && !(!raw.empty() && IsSeparator(raw.back())); }
};

// The language encoding flag: the entry's name is UTF-8.
constexpr uLong kUtf8NameFlag = 0x800;

// An entry's name as the archive stores it, in UTF-8. A name without the UTF-8 flag is taken as
// UTF-8 when it is valid UTF-8 (most tools write UTF-8 and never set the flag), and otherwise
// as code page 936, which Chinese Windows archivers use. This happens before the name is cleaned:
// a GBK trail byte may be 0x5C, which would otherwise read as a separator. A name that is
// neither stays as its bytes.
std::string NameInUtf8(std::string name, uLong flag) {
    if ((flag & kUtf8NameFlag) != 0 || IsValidUtf8(name)) return name;
    if (auto converted = Cp936ToUtf8(name)) return std::move(*converted);
    return name;
}

int CurrentEntry(unzFile zf, unz_file_info64& info, EntryName& name, std::vector<char>& nameBuffer) {
    int rc = unzGetCurrentFileInfo64(zf, &info, nameBuffer.data(), static_cast<uLong>(nameBuffer.size() - 1), nullptr,
                                     0, nullptr, 0);
    if (rc != UNZ_OK) return rc;
    std::size_t length = std::min<std::size_t>(info.size_filename, nameBuffer.size() - 1);
    name.raw.assign(nameBuffer.data(), strnlen(nameBuffer.data(), length));
    name.raw = NameInUtf8(std::move(name.raw), info.flag);
    name.clean = CleanEntryName(name.raw);
    return UNZ_OK;
}

// Looks at every entry's header before anything is written, so that a book that cannot fit or
// holds a bomb is refused without filling the disk first.
int CheckDeclaredSizes(unzFile zf, const Budget& budget, std::vector<char>& nameBuffer, std::string& why) {
    std::uint64_t total = 0;
    int rc = unzGoToFirstFile(zf);
    while (rc == UNZ_OK) {
        unz_file_info64 info{};
        EntryName name;
        rc = CurrentEntry(zf, info, name, nameBuffer);
        if (rc != UNZ_OK) return rc;
        if (name.writes()) {
            if (RatioTooHigh(info)) {
                why = "the entry " + Quoted(name.raw) + " declares " + std::to_string(info.uncompressed_size) +
                      " bytes from " + std::to_string(info.compressed_size) + " compressed (more than " +
                      std::to_string(kMaxRatio) + ":1); the book looks like a zip bomb";
                return kUnpackRatioTooHigh;
            }
            total += std::min<std::uint64_t>(info.uncompressed_size, UINT64_MAX - total);
        }
        rc = unzGoToNextFile(zf);
    }
    if (rc != UNZ_END_OF_LIST_OF_FILE) return rc;
    if (total > budget.book) {
        why = "the book unpacks to " + std::to_string(total) + " bytes, more than max_book_bytes (" +
              std::to_string(budget.book) + ")";
        return kUnpackBookTooLarge;
    }
    if (total > budget.disk) {
        why = "the book unpacks to " + std::to_string(total) + " bytes, but the temporary folder's disk has only " +
              std::to_string(budget.disk) + " to spare";
        return kUnpackNoSpace;
    }
    return UNZ_OK;
}

int Unpack(unzFile zf, int archive, const std::string& unpackFolder, Budget budget, const DiskSpace::Probe& disk,
           std::string& why, const std::function<bool()>& stop) {
    std::vector<char> nameBuffer(65536 + 1);
    int rc = CheckDeclaredSizes(zf, budget, nameBuffer, why);
    if (rc != UNZ_OK) return rc;
    if (!CreateFolders(unpackFolder)) {
        why = "the unpack folder " + unpackFolder + " cannot be made";
        return WriteFailure();
    }

    Buffers buffers;
    std::string lastFolder = unpackFolder;  // folders made so far, to skip asking again
    rc = unzGoToFirstFile(zf);
    while (rc == UNZ_OK) {
        if (StopRequested() || (stop && stop())) {
            why = "stopped at the user's request";
            return kUnpackStopped;
        }
        unz_file_info64 info{};
        EntryName name;
        rc = CurrentEntry(zf, info, name, nameBuffer);
        if (rc != UNZ_OK) return rc;
        if (name.writes()) {
            // Others write to the same disk meanwhile: ask again before each entry.
            if (auto space = DiskSpace::Ask(disk, unpackFolder)) budget.disk = std::min(budget.disk, space->Writable());
            if (info.uncompressed_size > budget.disk) {
                why = "the temporary folder's disk ran out of room at the entry " + Quoted(name.raw);
                return kUnpackNoSpace;
            }
            std::string target = unpackFolder + "/" + name.clean;
            std::string parent = target.substr(0, target.rfind('/'));
            if (parent != lastFolder) {
                if (!CreateFolders(parent)) {
                    why = "the folder for the entry " + Quoted(name.raw) + " cannot be made";
                    return WriteFailure();
                }
                lastFolder = parent;
            }
            std::uint64_t written = 0;
            rc = ExtractCurrent(zf, archive, info, target, buffers, written, stop);
            budget.disk -= std::min(written, budget.disk);
            if (rc == kUnpackEntryOverrun) {
                why = "the entry " + Quoted(name.raw) + " inflates to more than the " +
                      std::to_string(info.uncompressed_size) + " bytes its header declares";
            } else if (rc == kUnpackStopped) {
                why = "stopped at the user's request";
            } else if (rc == kUnpackNoSpace) {
                why = "the temporary folder's disk is full (entry " + Quoted(name.raw) + ")";
            } else if (rc != UNZ_OK) {
                why = "the entry " + Quoted(name.raw) + " cannot be read or written (zip error " + std::to_string(rc) +
                      ")";
            }
            if (rc != UNZ_OK) return rc;
        }
        rc = unzGoToNextFile(zf);
    }
    return rc == UNZ_END_OF_LIST_OF_FILE ? UNZ_OK : rc;
}

}  // namespace

std::string CleanEntryName(std::string_view name) {
    // A drive prefix such as "C:".
    if (name.size() >= 2 && name[1] == ':' &&
        ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'))) {
        name.remove_prefix(2);
    }
    bool folder = !name.empty() && IsSeparator(name.back());
    std::vector<std::string_view> steps;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= name.size(); ++i) {
        if (i == name.size() || IsSeparator(name[i])) {
            std::string_view step = name.substr(start, i - start);
            start = i + 1;
            if (step.empty() || step == ".") continue;
            if (step == "..") {
                // Everything up to and including the last parent step goes.
                steps.clear();
                continue;
            }
            steps.push_back(step);
        }
    }
    std::string out;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        if (i) out += '/';
        out += steps[i];
    }
    if (folder && !out.empty()) out += '/';
    return out;
}

std::optional<std::string> PathInside(const std::string& root, std::string_view relative) {
    if (root.empty()) return std::nullopt;
    std::string rel(relative);
    for (char& c : rel) {
        if (c == '\\') c = '/';
    }
    if (!rel.empty() && rel.front() == '/') return std::nullopt;
    std::filesystem::path base = std::filesystem::path(root).lexically_normal();
    std::filesystem::path joined = (base / rel).lexically_normal();
    // Inside means: every step of the root, then at least nothing more.
    auto b = base.begin();
    auto j = joined.begin();
    for (; b != base.end(); ++b, ++j) {
        if (b->empty()) continue;  // the trailing empty step of "dir/"
        if (j == joined.end() || *b != *j) return std::nullopt;
    }
    for (; j != joined.end(); ++j) {
        if (*j == "..") return std::nullopt;
    }
    return root + "/" + rel;
}

UnpackLimits CurrentUnpackLimits() {
    UnpackLimits limits;
    limits.maxBookBytes = CurrentSettings().maxBookBytes;
    return limits;
}

int UnpackEpub(const std::string& epubPath, std::string& unpackFolder, std::string* why,
               const std::function<bool()>& stop) {
    return UnpackEpub(epubPath, unpackFolder, CurrentUnpackLimits(), why, stop);
}

int UnpackEpub(const std::string& epubPath, std::string& unpackFolder, const UnpackLimits& limits, std::string* why,
               const std::function<bool()>& stop) {
    std::string reason;
    auto finish = [&](int rc) {
        if (rc != UNZ_OK) {
            // Whatever was written so far goes: a refused book leaves nothing behind.
            if (!unpackFolder.empty()) RemoveTree(unpackFolder);
            if (why) *why = reason.empty() ? "zip error " + std::to_string(rc) : reason;
        }
        return rc;
    };
    std::string guid = MakeBracedGuid();
    fs::path base = ProcessTempFolder();
    unpackFolder = guid.empty() || base.empty() ? std::string() : (base / guid).string();
    if (unpackFolder.empty()) {
        reason = "no unpack folder can be made below " + TempFolder().string();
        return finish(UNZ_INTERNALERROR);
    }
    // Asked without opening: opening a FIFO for reading waits for a writer, for ever.
    if (!IsRegularFile(epubPath)) {
        if (IsFolder(epubPath) || !Exists(epubPath)) {
            reason = IsFolder(epubPath) ? "it is a folder, not a book" : "it does not exist";
            return finish(UNZ_BADZIPFILE);
        }
        reason = "it is not a regular file";
        return finish(kUnpackNotRegular);
    }
    // The entries' data is read through a descriptor of its own (see RawEntryReader). It is
    // opened without waiting and checked again, so that a file swapped for a FIFO meanwhile is
    // refused too, and the archive is then read through that very descriptor.
    const int archive = ::open(epubPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (archive < 0) {
        reason = "it cannot be opened for reading";
        return finish(UNZ_ERRNO);
    }
    struct FdCloser {
        int fd;
        ~FdCloser() { ::close(fd); }
    } closeArchive{archive};
    struct stat st {};
    if (::fstat(archive, &st) != 0 || !S_ISREG(st.st_mode)) {
        reason = "it is not a regular file";
        return finish(kUnpackNotRegular);
    }
    std::string self = "/proc/self/fd/" + std::to_string(archive);
    std::unique_ptr<void, UnzCloser> zf(unzOpen64(IsRegularFile(self) ? self.c_str() : epubPath.c_str()));
    if (!zf) {
        reason = "it cannot be opened as a ZIP archive";
        return finish(UNZ_BADZIPFILE);
    }
    Budget budget;
    budget.book = limits.maxBookBytes;
    auto space = DiskSpace::Ask(limits.diskSpace, base);
    budget.disk = space ? space->Writable() : UINT64_MAX;
    return finish(Unpack(zf.get(), archive, unpackFolder, budget, limits.diskSpace, reason, stop));
}

int CheckMimetype(const std::string& unpackFolder) {
    static constexpr std::string_view kMimetype = "application/epub+zip";
    std::string path = unpackFolder + "/mimetype";
    if (IsFolder(path)) return -1;
    std::ifstream in(path, std::ios::binary);
    if (!in) return -1;
    // Only the beginning matters, however long the file is.
    char head[kMimetype.size()];
    in.read(head, static_cast<std::streamsize>(sizeof head));
    if (in.bad()) return -1;
    std::string_view got(head, static_cast<std::size_t>(in.gcount()));
    return got == kMimetype ? 0 : -2;
}

int ReadRootfilePath(const std::string& unpackFolder, std::string& rootfilePath) {
    TiXmlDocument doc;
    if (!LoadXmlFile(doc, unpackFolder + "/META-INF/container.xml")) return -1;
    // By namespace and local name, so that a prefixed container reads like a plain one.
    const TiXmlElement* container = doc.RootElement();
    if (!IsElement(container, kContainerNamespace, "container")) container = nullptr;
    const TiXmlElement* rootfile =
        FirstChildOf(FirstChildOf(container, kContainerNamespace, "rootfiles"), kContainerNamespace, "rootfile");
    const char* fullPath = rootfile ? rootfile->Attribute("full-path") : nullptr;
    if (!fullPath) return -1;
    // The package document is rewritten later, so it must lie inside the unpack folder.
    std::string path = fullPath;
    if (path.empty()) return -2;
    if (!PathInside(unpackFolder, path)) return -1;
    rootfilePath = path;
    return 0;
}

}  // namespace vell
