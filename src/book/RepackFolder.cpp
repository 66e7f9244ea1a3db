#include "RepackFolder.h"

#include <minizip/zip.h>
#include <sys/stat.h>
#include <zlib.h>

#include <ctime>
#include <string>
#include <vector>

#include "platform/FileSystem.h"

namespace vell {

namespace {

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

// Raw deflate of the bytes into out; false when it does not come out smaller than limit.
bool Deflate(std::string_view in, int level, std::size_t limit, std::string& out) {
    z_stream z{};
    if (deflateInit2(&z, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
    // Anything at least as long as the limit is of no use, so the buffer stops there.
    out.resize(limit);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    int rc = deflate(&z, Z_FINISH);
    std::size_t produced = out.size() - z.avail_out;
    deflateEnd(&z);
    if (rc != Z_STREAM_END || produced >= limit) return false;
    out.resize(produced);
    return true;
}

// Encrypted chapters and pictures do not shrink, and trying costs more than anything else in
// a lock. A quick pass over the first block tells them apart from text.
constexpr std::size_t kSampleBytes = 16 * 1024;

bool DeflateSmaller(const std::string& in, std::string& out) {
    if (in.empty()) return false;
    if (in.size() > 2 * kSampleBytes &&
        !Deflate(std::string_view(in).substr(0, kSampleBytes), Z_BEST_SPEED, kSampleBytes - kSampleBytes / 50, out))
        return false;
    return Deflate(in, Z_DEFAULT_COMPRESSION, in.size(), out);
}

class ZipBuilder {
public:
    explicit ZipBuilder(zipFile zf) : zf_(zf) {}

    int AddFolderEntry(const std::string& name, const fs::path& source) {
        zip_fileinfo info{};
        StampFromFile(source, info);
        int rc = zipOpenNewFileInZip3_64(zf_, (name + "/").c_str(), &info, nullptr, 0, nullptr, 0, nullptr, 0, 0, 1,
                                         -MAX_WBITS, 8, Z_DEFAULT_STRATEGY, nullptr, 0, 0);
        if (rc != ZIP_OK) return rc;
        return zipCloseFileInZipRaw64(zf_, 0, 0);
    }

    int AddFile(const std::string& name, const fs::path& source, bool mayCompress) {
        auto data = LoadFile(source);
        if (!data) return -1;
        if (data->size() > 0xFFFFFFFEu) return ZIP_PARAMERROR;  // no zip64 for book files
        std::string deflated;
        bool compress = mayCompress && DeflateSmaller(*data, deflated);
        const std::string& payload = compress ? deflated : *data;
        zip_fileinfo info{};
        StampFromFile(source, info);
        uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(data->data()), static_cast<uInt>(data->size()));
        int rc = zipOpenNewFileInZip3_64(zf_, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                         compress ? Z_DEFLATED : 0, compress ? Z_DEFAULT_COMPRESSION : 0, 1,
                                         -MAX_WBITS, 8, Z_DEFAULT_STRATEGY, nullptr, 0, 0);
        if (rc != ZIP_OK) return rc;
        if (!payload.empty()) {
            rc = zipWriteInFileInZip(zf_, payload.data(), static_cast<unsigned>(payload.size()));
            if (rc != ZIP_OK) return rc;
        }
        return zipCloseFileInZipRaw64(zf_, data->size(), crc);
    }

    // Everything below folder, names joined with "/" below prefix.
    int AddTree(const fs::path& folder, const std::string& prefix, bool skipMimetype) {
        for (const auto& entry : ListFolder(folder)) {
            if (skipMimetype && entry == "mimetype") continue;
            std::string name = prefix.empty() ? entry : prefix + "/" + entry;
            fs::path source = folder / entry;
            int rc;
            if (IsFolder(source)) {
                rc = AddFolderEntry(name, source);
                if (rc == ZIP_OK) rc = AddTree(source, name, false);
            } else {
                rc = AddFile(name, source, true);
            }
            if (rc != ZIP_OK) return rc;
        }
        return ZIP_OK;
    }

private:
    zipFile zf_;
};

}  // namespace

int RepackFolder(const fs::path& archivePath, const fs::path& folder) {
    if (!IsFolder(folder)) return -1;
    fs::path partial = archivePath;
    partial += ".part";
    DeleteFileAt(partial);
    zipFile zf = zipOpen64(partial.c_str(), APPEND_STATUS_CREATE);
    if (!zf) return ZIP_ERRNO;
    ZipBuilder builder(zf);
    int rc = ZIP_OK;
    fs::path mimetype = folder / "mimetype";
    bool hasMimetype = Exists(mimetype) && !IsFolder(mimetype);
    if (hasMimetype) rc = builder.AddFile("mimetype", mimetype, false);
    if (rc == ZIP_OK) rc = builder.AddTree(folder, "", hasMimetype);
    int closed = zipClose(zf, nullptr);
    if (rc == ZIP_OK) rc = closed;
    if (rc == ZIP_OK && !MoveEntry(partial, archivePath)) rc = ZIP_ERRNO;
    if (rc != ZIP_OK) DeleteFileAt(partial);
    return rc;
}

}  // namespace vell
