#include "PublishPackage.h"

#include <tinyxml.h>

#include "app/DiagnosticLog.h"
#include "book/RepackFolder.h"
#include "platform/FileSystem.h"

namespace vell {

namespace fs = std::filesystem;

namespace {

std::filesystem::path WithoutTrailingSeparator(const fs::path& folder) {
    fs::path p = folder;
    if (!p.has_filename()) p = p.parent_path();
    return p;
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
        result.packError = IsFolder(folder) ? RepackFolder(build, folder) : -1;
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
