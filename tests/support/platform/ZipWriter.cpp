/*
 * Builds ZIP and EPUB archives for tests with minizip, and reads archives back to check them.
 * WriteEpub assembles the mimetype, container, package, NCX and one XHTML page per chapter as
 * ZipEntry values. It then hands them to WriteZip, which writes them in order and throws at the
 * first step that fails. ReadZip walks an archive entry by entry, recording each entry's
 * compression method, extra-field size and whether its data read back whole with a matching CRC.
 * ReadZipContents reduces that list to a map from name to content.
 */
#include "support/platform/ZipWriter.h"

#include <minizip/unzip.h>
#include <minizip/zip.h>
#include <stdexcept>

namespace vell::test {

// Each entry is opened, written and closed in turn. A failure at any of the three steps ends the
// chain by short-circuit, and the archive is closed before the throw.
void WriteZip(const std::filesystem::path& path, const std::vector<ZipEntry>& entries) {
    zipFile zf = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
    if (!zf) throw std::runtime_error("cannot create " + path.string());
    for (const auto& e : entries) {
        zip_fileinfo info{};
        // Method 0 keeps the bytes as they are, while Z_DEFLATED at the default level compresses
        // them. The final argument 1 asks for ZIP64 records.
        int method = e.stored ? 0 : Z_DEFLATED;
        if (zipOpenNewFileInZip64(zf, e.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, method,
                                  e.stored ? 0 : Z_DEFAULT_COMPRESSION, 1) != ZIP_OK ||
            zipWriteInFileInZip(zf, e.data.data(), static_cast<unsigned>(e.data.size())) != ZIP_OK ||
            zipCloseFileInZip(zf) != ZIP_OK) {
            zipClose(zf, nullptr);
            throw std::runtime_error("cannot write entry " + e.name);
        }
    }
    // Closing writes the archive's central directory, so a failure here is reported apart from the
    // entries' failures.
    if (zipClose(zf, nullptr) != ZIP_OK) throw std::runtime_error("cannot close " + path.string());
}

std::string ContainerXml(const std::string& opfPath) {
    return "<?xml version=\"1.0\"?>\n<container version=\"1.0\" "
           "xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\">\n<rootfiles>\n"
           "<rootfile full-path=\"" +
           opfPath + "\" media-type=\"application/oebps-package+xml\"/>\n</rootfiles>\n</container>\n";
}

void WriteEpub(const std::filesystem::path& path, const EpubSpec& spec) {
    // Chapter files and toc.ncx sit beside the package document. For "OEBPS/content.opf" the
    // prefix is "OEBPS/"; for a bare "content.opf" it is empty, so they land at the archive root.
    std::string opfDir = std::filesystem::path(spec.opfPath).parent_path().string();
    std::string prefix = opfDir.empty() ? "" : opfDir + "/";
    std::vector<ZipEntry> entries;
    // mimetype is written first and stored, because an EPUB container expects its first entry to
    // be uncompressed.
    entries.push_back({"mimetype", "application/epub+zip", true});
    entries.push_back({"META-INF/container.xml", ContainerXml(spec.opfPath)});
    std::string manifest, spine, navPoints;
    // Chapter i, counted from 0, gets id ch<i+1>: the third chapter is ch3.xhtml, with navPoint
    // np3 at playOrder 3. Titles are inserted as given, so any markup in them reaches the files as
    // markup.
    for (std::size_t i = 0; i < spec.chapters.size(); ++i) {
        std::string id = "ch" + std::to_string(i + 1);
        std::string file = id + ".xhtml";
        manifest += "<item id=\"" + id + "\" href=\"" + file + "\" media-type=\"application/xhtml+xml\"/>\n";
        spine += "<itemref idref=\"" + id + "\"/>\n";
        navPoints += "<navPoint id=\"np" + std::to_string(i + 1) + "\" playOrder=\"" + std::to_string(i + 1) +
                     "\"><navLabel><text>" + spec.chapters[i] + "</text></navLabel><content src=\"" + file +
                     "\"/></navPoint>\n";
        entries.push_back({prefix + file,
                           "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<html xmlns=\"http://www.w3.org/1999/xhtml\">"
                           "<head><title>" +
                               spec.chapters[i] + "</title></head><body><h1>" + spec.chapters[i] + "</h1><p>Text of " +
                               spec.chapters[i] + ".</p></body></html>\n"});
    }
    // The package refers to the chapters and toc.ncx by hrefs relative to its own folder. That is
    // why the entry names above carry the prefix and the hrefs do not.
    entries.push_back({spec.opfPath,
                       "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<package xmlns=\"http://www.idpf.org/2007/opf\" "
                       "version=\"2.0\" unique-identifier=\"bookid\">\n<metadata "
                       "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:opf=\"http://www.idpf.org/2007/opf\">\n"
                       "<dc:title>" +
                           spec.title + "</dc:title>\n<dc:creator>" + spec.author + "</dc:creator>\n<dc:description>" +
                           spec.description +
                           "</dc:description>\n<dc:identifier id=\"bookid\">urn:uuid:test</dc:identifier>\n"
                           "<dc:language>en</dc:language>\n</metadata>\n<manifest>\n<item id=\"ncx\" href=\"toc.ncx\" "
                           "media-type=\"application/x-dtbncx+xml\"/>\n" +
                           manifest + "</manifest>\n<spine toc=\"ncx\">\n" + spine + "</spine>\n</package>\n"});
    entries.push_back(
        {prefix + "toc.ncx",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ncx xmlns=\"http://www.daisy.org/z3986/2005/ncx/\" "
         "version=\"2005-1\">\n<head><meta name=\"dtb:uid\" content=\"urn:uuid:test\"/></head>\n"
         "<docTitle><text>" +
             spec.title + "</text></docTitle>\n<navMap>\n" + navPoints + "</navMap>\n</ncx>\n"});
    // Extra entries follow all generated ones, in their given order.
    for (const auto& e : spec.extra) entries.push_back(e);
    WriteZip(path, entries);
}

std::vector<ZipReadEntry> ReadZip(const std::filesystem::path& path) {
    std::vector<ZipReadEntry> entries;
    unzFile uf = unzOpen64(path.c_str());
    // An archive that cannot be opened yields the same empty list as an archive with no entries.
    if (!uf) return entries;
    for (int rc = unzGoToFirstFile(uf); rc == UNZ_OK; rc = unzGoToNextFile(uf)) {
        unz_file_info64 info{};
        char name[1024];
        unzGetCurrentFileInfo64(uf, &info, name, sizeof name, nullptr, 0, nullptr, 0);
        // crcOk starts false. It turns true only when the entry opens, the read returns exactly
        // the recorded uncompressed size, and the close reports a matching CRC.
        ZipReadEntry e{name, {}, static_cast<int>(info.compression_method), info.size_file_extra, false};
        e.data.resize(info.uncompressed_size);
        if (unzOpenCurrentFile(uf) == UNZ_OK) {
            // An empty entry skips the read, so got is 0, which matches its size of 0.
            int got = e.data.empty() ? 0 : unzReadCurrentFile(uf, e.data.data(), static_cast<unsigned>(e.data.size()));
            // Closing checks the CRC once the whole entry was read.
            e.crcOk = unzCloseCurrentFile(uf) == UNZ_OK && got == static_cast<int>(e.data.size());
        }
        entries.push_back(std::move(e));
    }
    unzClose(uf);
    return entries;
}

// An unreadable archive gives an empty map. When a name repeats, the later entry in archive order
// replaces the earlier one.
std::map<std::string, std::string> ReadZipContents(const std::filesystem::path& path) {
    std::map<std::string, std::string> contents;
    for (auto& e : ReadZip(path)) contents[e.name] = std::move(e.data);
    return contents;
}

}  // namespace vell::test
