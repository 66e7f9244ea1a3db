#pragma once
// The app manifest "ebooks.xml": what the service is to build, encrypted under a key derived
// from the app's content identifier, with the app's IV in front.
#include <filesystem>
#include <string>
#include <vector>

#include "ContentProtection.h"

namespace vell {

struct EbookEntry {
    std::string path;         // "{G}.epub" in the app folder
    std::string order;        // 0 for the first book, decimal
    std::string name;
    std::string picture;      // "{G}.<ext>" in the app folder
    std::string description;
    std::string size;         // bytes of the added EPUB file, decimal
    std::string author;
};

struct AppContent {
    std::string Name;
    std::string Price;
    std::string PresentationNum;
    std::string Picture;      // file name of the app picture in the app folder
    std::string ContentId;
    std::string ContentKey;   // 32 lower-case hexadecimal digits
    AesIv IV{};
    std::vector<EbookEntry> books;
};

void SetAppFields(AppContent& app, const std::string& name, const std::string& price,
                  const std::string& presentationNum, const std::string& picture, const std::string& contentId,
                  const std::string& contentKey, const AesIv& iv);
void AddBookEntry(AppContent& app, const std::string& order, const std::string& name, const std::string& picture,
                  const std::string& description, const std::string& size, const std::string& author,
                  const std::string& path);

// The manifest document as printed before encryption (tab indentation, "\n" line breaks).
std::string PrintAppManifest(const AppContent& app);
// Writes the encrypted manifest in one piece. 0, or -1 when it could not be written (no
// file is left behind then).
int WriteAppManifest(const AppContent& app, const std::filesystem::path& manifestPath);
// Reads a manifest back: the IV from its first 16 bytes, the rest decrypted with the key of
// `contentId` and parsed, so that an app folder can be recorded again from what it holds.
// The texts come back as the XML reader gives them (runs of blanks in a text condensed to one).
// 0, or -1 with `error` saying why: missing, not a regular file, too large, not decryptable
// with that key, not a manifest, or the manifest of another app.
int ReadAppManifest(const std::filesystem::path& manifestPath, const std::string& contentId, AppContent& app,
                    std::string* error = nullptr);

}  // namespace vell
