#pragma once
// Writes small ZIP archives for tests: any names (even hostile ones), stored or deflated.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace vell::test {

struct ZipEntry {
    std::string name;
    std::string data;
    bool stored = false;  // true: no compression
};

// Throws on failure. Entries are written in the given order.
void WriteZip(const std::filesystem::path& path, const std::vector<ZipEntry>& entries);

// META-INF/container.xml naming one package document.
std::string ContainerXml(const std::string& opfPath);

// A minimal EPUB 2 book: mimetype, container, package and NCX, with one XHTML file per
// chapter title. Extra entries are added after them.
struct EpubSpec {
    std::string title = "Test Book";
    std::string author = "Test Author";
    std::string description = "A book made by a test.";
    std::string opfPath = "OEBPS/content.opf";
    std::vector<std::string> chapters = {"Chapter 1", "Chapter 2", "Chapter 3"};
    std::vector<ZipEntry> extra;
};
void WriteEpub(const std::filesystem::path& path, const EpubSpec& spec);

// An entry read back with minizip's reader, to check archives the program wrote.
struct ZipReadEntry {
    std::string name;
    std::string data;
    int method = -1;          // 0 stored, 8 deflated
    unsigned long extra = 0;  // bytes of extra field
    bool crcOk = false;
};
// Every entry in archive order; empty when the archive cannot be opened.
std::vector<ZipReadEntry> ReadZip(const std::filesystem::path& path);
// Name -> content, for tests that only look at contents.
std::map<std::string, std::string> ReadZipContents(const std::filesystem::path& path);

}  // namespace vell::test
