#include "RepackFolder.h"

#include <minizip/zip.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "platform/FileSystem.h"
#include "platform/StopRequest.h"

namespace vell {

namespace {

// Encrypted chapters and pictures do not shrink, and trying costs more than anything else in
// a lock. A quick pass over the first block tells them apart from text.
constexpr std::size_t kSampleBytes = 16 * 1024;

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// The language encoding flag: names are written in UTF-8, as everything is in memory. The
// mimetype entry, plain ASCII that EPUB readers check byte for byte, goes without it.
constexpr uLong kUtf8NameFlag = 0x800;
// The "version made by" zipOpenNewFileInZip3_64 writes.
constexpr uLong kVersionMadeBy = 0;

// An entry's header as zipOpenNewFileInZip3_64 would write it, with the flag given.
int OpenEntry(zipFile zf, const std::string& name, const zip_fileinfo& info, int method, int level, int raw,
              uLong flag) {
    return zipOpenNewFileInZip4_64(zf, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, method, level, raw,
                                   -MAX_WBITS, 8, Z_DEFAULT_STRATEGY, nullptr, 0, kVersionMadeBy, flag, 0);
}

bool Stopped(const std::function<bool()>& stop) { return StopRequested() || (stop && stop()); }

void StampFromFile(const fs::path& file, zip_fileinfo& info) {
    struct stat st {};
    std::time_t when = ::stat(file.c_str(), &st) == 0 ? st.st_mtime : std::time(nullptr);
    std::tm local{};
    localtime_r(&when, &local);
    info.tmz_date.tm_sec = static_cast<uInt>(local.tm_sec);
    info.tmz_date.tm_min = static_cast<uInt>(local.tm_min);
    info.tmz_date.tm_hour = static_cast<uInt>(local.tm_hour);
    info.tmz_date.tm_mday = static_cast<uInt>(local.tm_mday);
    info.tmz_date.tm_mon = static_cast<uInt>(local.tm_mon);
    info.tmz_date.tm_year = static_cast<uInt>(local.tm_year + 1900);
}

// Whether raw deflate of the bytes at the fastest level comes out smaller than limit.
bool SampleShrinks(const std::uint8_t* in, std::size_t n, std::size_t limit) {
    z_stream z{};
    if (deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
    // Anything at least as long as the limit is of no use, so the buffer stops there.
    std::vector<std::uint8_t> out(limit);
    z.next_in = const_cast<Bytef*>(in);
    z.avail_in = static_cast<uInt>(n);
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    int rc = deflate(&z, Z_FINISH);
    std::size_t produced = out.size() - z.avail_out;
    deflateEnd(&z);
    return rc == Z_STREAM_END && produced < limit;
}

// The output of one deflate attempt: memory first, then an unnamed file beside the archive.
class DeflateOutput {
public:
    explicit DeflateOutput(fs::path spillBeside) : spillBeside_(std::move(spillBeside)) {
        held_.reserve(kRepackHeldBytes);
    }

    // Empty again for the next file; the memory stays for it.
    void Clear() {
        held_.clear();
        spill_.reset();
        total_ = 0;
    }

    bool Append(const std::uint8_t* bytes, std::size_t n) {
        total_ += n;
        std::size_t keep = std::min(n, kRepackHeldBytes - held_.size());
        held_.insert(held_.end(), bytes, bytes + keep);
        if (keep == n) return true;
        if (!spill_ && !OpenSpill()) return false;
        return std::fwrite(bytes + keep, 1, n - keep, spill_.get()) == n - keep;
    }
    std::size_t size() const { return total_; }

    // Everything appended, in order.
    template <class Write>
    int Replay(std::vector<std::uint8_t>& buffer, Write write) {
        if (!held_.empty()) {
            int rc = write(held_.data(), held_.size());
            if (rc != ZIP_OK) return rc;
        }
        if (!spill_) return ZIP_OK;
        if (std::fflush(spill_.get()) != 0 || std::fseek(spill_.get(), 0, SEEK_SET) != 0) return ZIP_ERRNO;
        for (;;) {
            std::size_t got = std::fread(buffer.data(), 1, buffer.size(), spill_.get());
            if (got > 0) {
                int rc = write(buffer.data(), got);
                if (rc != ZIP_OK) return rc;
            }
            if (got < buffer.size()) return std::ferror(spill_.get()) ? ZIP_ERRNO : ZIP_OK;
        }
    }

private:
    bool OpenSpill() {
        std::string name = spillBeside_.string() + ".deflate-XXXXXX";
        int fd = ::mkstemp(name.data());
        if (fd < 0) return false;
        // Unnamed at once, so nothing is left behind however the lock ends.
        ::unlink(name.c_str());
        spill_.reset(::fdopen(fd, "w+b"));
        if (!spill_) ::close(fd);
        return spill_ != nullptr;
    }

    fs::path spillBeside_;
    std::vector<std::uint8_t> held_;
    FilePtr spill_;
    std::size_t total_ = 0;
};

class ZipBuilder {
public:
    ZipBuilder(zipFile zf, fs::path spillBeside, const std::function<bool()>& stop)
        : zf_(zf),
          stop_(stop),
          buffer_(kRepackPieceBytes),
          deflated_(kRepackPieceBytes),
          output_(std::move(spillBeside)) {}

    int AddFolderEntry(const std::string& name, const fs::path& source) {
        zip_fileinfo info{};
        StampFromFile(source, info);
        int rc = OpenEntry(zf_, name + "/", info, 0, 0, 1, kUtf8NameFlag);
        if (rc != ZIP_OK) return rc;
        return zipCloseFileInZipRaw64(zf_, 0, 0);
    }

    int AddFile(const std::string& name, const fs::path& source, bool mayCompress, uLong flag) {
        FilePtr in(std::fopen(source.c_str(), "rb"));
        struct stat st {};
        if (!in || ::fstat(::fileno(in.get()), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
        const auto size = static_cast<std::uint64_t>(st.st_size);
        if (size > 0xFFFFFFFEu) return ZIP_PARAMERROR;  // no zip64 for book files
        std::setvbuf(in.get(), nullptr, _IONBF, 0);  // read in large pieces already

        DeflateOutput& deflated = output_;
        deflated.Clear();
        uLong crc = 0;
        std::uint64_t length = 0;
        bool compress = false;
        if (mayCompress && size > 0) {
            int rc = TryDeflate(in.get(), size, deflated, crc, length, compress);
            if (rc != ZIP_OK) return rc;
            if (!compress && std::fseek(in.get(), 0, SEEK_SET) != 0) return -1;
        }

        // A deflated entry is written raw with the CRC and length taken while deflating; a
        // stored one is handed to the library, which takes both as the bytes go by anyway.
        zip_fileinfo info{};
        StampFromFile(source, info);
        int rc = OpenEntry(zf_, name, info, compress ? Z_DEFLATED : 0, compress ? Z_DEFAULT_COMPRESSION : 0,
                           compress ? 1 : 0, flag);
        if (rc != ZIP_OK) return rc;
        auto write = [this](const std::uint8_t* bytes, std::size_t n) {
            return zipWriteInFileInZip(zf_, bytes, static_cast<unsigned>(n));
        };
        if (compress) {
            rc = deflated.Replay(buffer_, write);
            if (rc != ZIP_OK) return rc;
            return zipCloseFileInZipRaw64(zf_, length, crc);
        }
        length = 0;
        rc = Copy(in.get(), [&](const std::uint8_t* bytes, std::size_t n) {
            length += n;
            return length > 0xFFFFFFFEu ? ZIP_PARAMERROR : write(bytes, n);
        });
        if (rc != ZIP_OK) return rc;
        return zipCloseFileInZip(zf_);
    }

    // Everything below folder, names joined with "/" below prefix.
    int AddTree(const fs::path& folder, const std::string& prefix, bool skipMimetype) {
        for (const auto& entry : ListFolder(folder)) {
            if (skipMimetype && entry == "mimetype") continue;
            if (Stopped(stop_)) return kRepackStopped;
            std::string name = prefix.empty() ? entry : prefix + "/" + entry;
            fs::path source = folder / entry;
            int rc;
            if (IsFolder(source)) {
                rc = AddFolderEntry(name, source);
                if (rc == ZIP_OK) rc = AddTree(source, name, false);
            } else {
                rc = AddFile(name, source, true, kUtf8NameFlag);
            }
            if (rc != ZIP_OK) return rc;
        }
        return ZIP_OK;
    }

private:
    // Reads the file from where it stands to its end, a piece at a time, into use.
    template <class Use>
    int Copy(std::FILE* in, Use use) {
        for (;;) {
            if (Stopped(stop_)) return kRepackStopped;
            std::size_t got = std::fread(buffer_.data(), 1, buffer_.size(), in);
            if (got > 0) {
                int rc = use(buffer_.data(), got);
                if (rc != ZIP_OK) return rc;
            }
            if (got < buffer_.size()) return std::ferror(in) ? -1 : ZIP_OK;
        }
    }

    // Deflates the whole file at the default level, as one call over all of it would (zlib's
    // output does not depend on how the input is split), and keeps the result when it comes
    // out smaller than the file. A file whose first block does not shrink is not tried.
    int TryDeflate(std::FILE* in, std::uint64_t size, DeflateOutput& out, uLong& crc, std::uint64_t& length,
                   bool& smaller) {
        smaller = false;
        if (size > 2 * kSampleBytes) {
            std::size_t got = std::fread(buffer_.data(), 1, kSampleBytes, in);
            if (got < kSampleBytes && std::ferror(in)) return -1;
            if (!SampleShrinks(buffer_.data(), got, kSampleBytes - kSampleBytes / 50)) return ZIP_OK;
            if (std::fseek(in, 0, SEEK_SET) != 0) return -1;
        }
        z_stream z{};
        if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            return ZIP_OK;  // stored then, as when deflating does not help
        bool tooLong = false, failed = false;
        // Takes what deflate has ready; false when the attempt is to end here.
        auto drain = [&](int flush) {
            int rc;
            do {
                z.next_out = deflated_.data();
                z.avail_out = static_cast<uInt>(deflated_.size());
                rc = deflate(&z, flush);
                std::size_t produced = deflated_.size() - z.avail_out;
                if (rc == Z_STREAM_ERROR) {
                    failed = true;
                    return false;
                }
                if (out.size() + produced >= size) {
                    // At least as long as the file: of no use.
                    tooLong = true;
                    return false;
                }
                if (produced > 0 && !out.Append(deflated_.data(), produced)) {
                    failed = true;
                    return false;
                }
            } while (z.avail_out == 0 && rc != Z_STREAM_END);
            return true;
        };
        constexpr int kEnough = 1;  // ends the reading without an error
        int rc = Copy(in, [&](const std::uint8_t* bytes, std::size_t n) {
            crc = crc32(crc, bytes, static_cast<uInt>(n));
            length += n;
            z.next_in = const_cast<Bytef*>(bytes);
            z.avail_in = static_cast<uInt>(n);
            return drain(Z_NO_FLUSH) ? ZIP_OK : kEnough;
        });
        if (rc == ZIP_OK) drain(Z_FINISH);
        deflateEnd(&z);
        if (rc != ZIP_OK && rc != kEnough) return rc;  // a read error or a stop
        if (failed) return ZIP_ERRNO;
        smaller = !tooLong && out.size() < length;
        return ZIP_OK;
    }

    zipFile zf_;
    const std::function<bool()>& stop_;
    std::vector<std::uint8_t> buffer_;    // pieces of the file
    std::vector<std::uint8_t> deflated_;  // what deflate gives for each piece
    DeflateOutput output_;                // the whole of one attempt
};

}  // namespace

int RepackFolder(const fs::path& archivePath, const fs::path& folder, const std::function<bool()>& stop) {
    if (!IsFolder(folder)) return -1;
    fs::path partial = archivePath;
    partial += ".part";
    DeleteFileAt(partial);
    zipFile zf = zipOpen64(partial.c_str(), APPEND_STATUS_CREATE);
    if (!zf) return ZIP_ERRNO;
    ZipBuilder builder(zf, partial, stop);
    int rc = ZIP_OK;
    fs::path mimetype = folder / "mimetype";
    bool hasMimetype = Exists(mimetype) && !IsFolder(mimetype);
    if (hasMimetype) rc = builder.AddFile("mimetype", mimetype, false, 0);
    if (rc == ZIP_OK) rc = builder.AddTree(folder, "", hasMimetype);
    int closed = zipClose(zf, nullptr);
    if (rc == ZIP_OK) rc = closed;
    if (rc == ZIP_OK && !MoveEntry(partial, archivePath)) rc = ZIP_ERRNO;
    if (rc != ZIP_OK) DeleteFileAt(partial);
    return rc;
}

}  // namespace vell
