#pragma once
// What publishing puts beside and into an app folder before the upload: the upload archive
// (packed once, checked before it is sent again, packed anew when damaged) and the upload
// request document (rewritten before every attempt).
#include <cstdint>
#include <filesystem>
#include <string>

namespace vell {

struct PreparedUpload {
    bool archiveReady = false;  // the upload archive exists
    bool packed = false;        // it was packed by this call
    bool damaged = false;       // an archive from an earlier attempt failed its check and was replaced
    int packError = 0;          // the zip writer's error (-1: no such folder) when packing failed
    std::uint64_t archiveSize = 0;
};

// What the attempts of one app's publishing told so far, carried from each attempt to the
// next by whoever repeats them (the main window, the command line). A refusal (a status other
// than "1", "0" (incomplete) and "-1" (no usable reply)) first has the archive packed anew;
// the same refusal three times after that ends the publishing.
struct PublishHistory {
    static constexpr int kRefusalsToStop = 3;
    bool repacked = false;    // the archive was packed again during this publishing
    bool repackNext = false;  // the next attempt packs the archive afresh
    std::string refusal;      // the status of the refusals counted
    int refusals = 0;         // how many of them in a row since the repack

    static bool IsRefusal(const std::string& status);
    void NoteRepacked();
    void Record(const std::string& status);
    bool GivenUp() const { return refusals >= kRefusalsToStop; }
};

class PublishPackage {
public:
    // PreparedUpload::packError when a leftover of ours in the app folder could not be removed
    // (it would have gone into the archive).
    static constexpr int kLeftoverStays = -3;

    // ID + ".zip" beside the app folder, so that the archive does not contain itself.
    static std::filesystem::path BuildArchivePath(const std::filesystem::path& appFolder, const std::string& contentId);
    // ID + ".zip" inside the app folder.
    static std::filesystem::path UploadArchivePath(const std::filesystem::path& appFolder, const std::string& contentId);
    static std::filesystem::path RequestPath(const std::filesystem::path& appFolder);

    // The upload request: ContentId, Size and Uid inside Request/Payload. Always true; a failed
    // save is logged.
    static bool CreateUploadRequestXml(const std::filesystem::path& path, const std::string& contentId,
                                       const std::string& sizeText, const std::string& userId);
    // Packs the upload archive unless an intact one exists (or `repack` asks for a new one),
    // syncs it, then writes the upload request with its size. The archive holds exactly the
    // app folder's content: our own files in and beside the folder (partial and final
    // archives, the request, temporary files) are removed before packing. Callers hold the
    // data root's upload slot.
    static PreparedUpload Prepare(const std::filesystem::path& appFolder, const std::string& contentId,
                                  bool repack = false);
    // Whether the file is a ZIP archive whose central directory reads and whose every entry
    // inflates to its recorded CRC.
    static bool ArchiveIntact(const std::filesystem::path& archive);
};

}  // namespace vell
