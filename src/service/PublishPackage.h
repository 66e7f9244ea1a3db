#pragma once
// What publishing puts beside and into an app folder before the upload: the upload archive
// (packed once, reused by every later attempt) and the upload request document (rewritten
// before every attempt).
#include <cstdint>
#include <filesystem>
#include <string>

namespace vell {

struct PreparedUpload {
    bool archiveReady = false;  // the upload archive exists
    bool packed = false;        // it was packed by this call
    int packError = 0;          // the zip writer's error (-1: no such folder) when packing failed
    std::uint64_t archiveSize = 0;
};

class PublishPackage {
public:
    // ID + ".zip" beside the app folder, so that the archive does not contain itself.
    static std::filesystem::path BuildArchivePath(const std::filesystem::path& appFolder, const std::string& contentId);
    // ID + ".zip" inside the app folder.
    static std::filesystem::path UploadArchivePath(const std::filesystem::path& appFolder, const std::string& contentId);
    static std::filesystem::path RequestPath(const std::filesystem::path& appFolder);

    // The upload request: ContentId, Size and Uid inside Request/Payload. Always true; a failed
    // save is logged.
    static bool CreateUploadRequestXml(const std::filesystem::path& path, const std::string& contentId,
                                       const std::string& sizeText, const std::string& userId);
    // Packs the upload archive unless it exists, then writes the upload request with its size.
    static PreparedUpload Prepare(const std::filesystem::path& appFolder, const std::string& contentId);
};

}  // namespace vell
