#include "PublishPackage.h"

#include <minizip/zip.h>
#include <tinyxml.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "app/DiagnosticLog.h"
#include "platform/FileSystem.h"

namespace vell {

namespace fs = std::filesystem;

namespace {

std::filesystem::path WithoutTrailingSeparator(const fs::path& folder) {
    fs::path p = folder;
    if (!p.has_filename()) p = p.parent_path();
    return p;
}

int AddFile(zipFile zip, const std::string& name, const fs::path& file) {
    zip_fileinfo info{};
    int rc = zipOpenNewFileInZip64(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                   Z_DEFAULT_COMPRESSION, 1);
    if (rc != ZIP_OK) return rc;
    std::FILE* in = std::fopen(file.c_str(), "rb");
    if (!in) {
        zipCloseFileInZip(zip);
        return ZIP_ERRNO;
    }
    std::vector<char> buffer(1 << 16);
    std::size_t n;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), in)) > 0) {
        rc = zipWriteInFileInZip(zip, buffer.data(), static_cast<unsigned>(n));
        if (rc != ZIP_OK) break;
    }
    if (rc == ZIP_OK && std::ferror(in)) rc = ZIP_ERRNO;
    std::fclose(in);
    int closeRc = zipCloseFileInZip(zip);
    return rc != ZIP_OK ? rc : closeRc;
}

int AddFolder(zipFile zip, const fs::path& folder, const std::string& prefix) {
    for (const auto& name : ListFolder(folder)) {
        fs::path entry = folder / name;
        std::string archiveName = prefix.empty() ? name : prefix + "/" + name;
        std::error_code ec;
        if (fs::is_directory(fs::symlink_status(entry, ec))) {
            zip_fileinfo info{};
            int rc = zipOpenNewFileInZip(zip, (archiveName + "/").c_str(), &info, nullptr, 0, nullptr, 0, nullptr, 0, 0);
            if (rc == ZIP_OK) rc = zipCloseFileInZip(zip);
            if (rc == ZIP_OK) rc = AddFolder(zip, entry, archiveName);
            if (rc != ZIP_OK) return rc;
        } else if (fs::is_regular_file(fs::symlink_status(entry, ec))) {
            int rc = AddFile(zip, archiveName, entry);
            if (rc != ZIP_OK) return rc;
        }
    }
    return ZIP_OK;
}

}  // namespace

fs::path PublishPackage::BuildArchivePath(const fs::path& appFolder, const std::string& contentId) {
    return WithoutTrailingSeparator(appFolder).parent_path() / (contentId + ".zip");
}

fs::path PublishPackage::UploadArchivePath(const fs::path& appFolder, const std::string& contentId) {
    return WithoutTrailingSeparator(appFolder) / (contentId + ".zip");
}

fs::path PublishPackage::RequestPath(const fs::path& appFolder) {
    return WithoutTrailingSeparator(appFolder) / "uploadRequest.xml";
}

int PublishPackage::RepackFolder(const fs::path& archive, const fs::path& folder) {
    zipFile zip = zipOpen64(archive.c_str(), APPEND_STATUS_CREATE);
    if (!zip) return ZIP_ERRNO;
    int rc = IsFolder(folder) ? AddFolder(zip, folder, "") : ZIP_PARAMERROR;
    int closeRc = zipClose(zip, nullptr);
    return rc != ZIP_OK ? rc : closeRc;
}

bool PublishPackage::CreateUploadRequestXml(const fs::path& path, const std::string& contentId,
                                            const std::string& sizeText, const std::string& userId) {
    TiXmlDocument doc;
    doc.LinkEndChild(new TiXmlDeclaration("1.0", "utf-8", "yes"));
    auto* request = new TiXmlElement("Request");
    doc.LinkEndChild(request);
    auto* payload = new TiXmlElement("Payload");
    payload->SetAttribute("command", "upload_ebooks");
    payload->SetAttribute("ver", "0.1.0");
    request->LinkEndChild(payload);
    for (auto [name, text] : {std::pair{"ContentId", &contentId}, {"Size", &sizeText}, {"Uid", &userId}}) {
        auto* e = new TiXmlElement(name);
        e->LinkEndChild(new TiXmlText(text->c_str()));
        payload->LinkEndChild(e);
    }
    TiXmlPrinter printer;
    doc.Accept(&printer);
    if (!SaveFile(path, printer.Str())) {
        VELL_REPORT("MainFrame::CreateUploadRequestXml", "保存uploadRequest.xml失败：%d", 0);
    }
    return true;
}

PreparedUpload PublishPackage::Prepare(const fs::path& appFolder, const std::string& contentId) {
    PreparedUpload result;
    fs::path folder = WithoutTrailingSeparator(appFolder);
    fs::path upload = UploadArchivePath(folder, contentId);
    if (!Exists(upload)) {
        fs::path build = BuildArchivePath(folder, contentId);
        result.packError = RepackFolder(build, folder);
        if (result.packError != 0) {
            VELL_REPORT("MainFrame::PublishApp", "发布打zip包的错误代码(int/0)：%d ", result.packError);
        } else {
            // A copy cut short must not pass for the archive later attempts reuse: it gets its
            // final name only when complete.
            fs::path partial = upload;
            partial += ".part";
            bool copied = CopyFileOverwrite(build, partial) && MoveEntry(partial, upload);
            if (!copied) {
                DeleteFileAt(partial);
                VELL_REPORT("MainFrame::PublishApp", "从book文件夹中拷贝打包后的zip(BOOL/1): %d ", 0);
            }
            result.packed = copied;
        }
        DeleteFileAt(build);
    }
    result.archiveReady = Exists(upload);
    result.archiveSize = FileSize(upload).value_or(0);
    CreateUploadRequestXml(RequestPath(folder), contentId, std::to_string(result.archiveSize), "");
    return result;
}

}  // namespace vell
