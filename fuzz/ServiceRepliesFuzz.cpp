// Feeds the readers of the service's replies with arbitrary bytes. The first byte chooses the
// reply: a status reply (sign-in, registration, update check, deletion), the upload reply file,
// the published-app list file or the merchant reply (encrypted first, as the service sends it).
#include <tinyxml.h>

#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "service/CThreadLoadPublishedApp.h"
#include "service/MerchantRequest.h"
#include "service/NetTransport.h"
#include "service/XmlText.h"

using namespace vell;

namespace {

// The reply as the tree parser reads it, with the guard's limit checked on the tree.
void ReadStatusReply(const std::string& reply) {
    TiXmlDocument doc;
    if (!XmlText::Parse(doc, reply)) return;
    fuzz::CheckTreeWithinLimit(doc, "status reply");
    XmlText::Path(&doc, "Response", "status");
    XmlText::Path(&doc, "Response", "userid");
    XmlText::Path(&doc, "Response", "downloadURL");
    XmlText::Path(&doc, "Response", "Payload", "StatusCode");
}

// As the list task reads each app: the texts of its first five children and its id.
void ReadListReply(const std::string& reply, const std::string& file) {
    SaveFile(file, reply);
    CThreadLoadPublishedApp::NewestId(file);
    TiXmlDocument doc;
    if (XmlText::Parse(doc, reply)) {
        TiXmlElement* list = doc.RootElement()->FirstChildElement();
        for (TiXmlElement* app = list ? list->FirstChildElement() : nullptr; app; app = app->NextSiblingElement()) {
            TiXmlElement* child = app->FirstChildElement();
            for (int i = 0; i < 5 && child; ++i, child = child->NextSiblingElement()) XmlText::Of(child);
            if (const TiXmlAttribute* id = app->FirstAttribute()) NetTransport::ParseLeadingInteger(id->Value());
        }
    }
    DeleteFileAt(file);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::string& root = fuzz::ScratchRoot();
    const std::string reply(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 4) {
    case 0:
        ReadStatusReply(reply);
        break;
    case 1: {
        const std::string file = root + "/uploadResponse.xml";
        SaveFile(file, reply);
        std::string status;
        std::int64_t offset = 0;
        NetTransport::ReadUploadResponse(file, status, offset);
        DeleteFileAt(file);
        break;
    }
    case 2:
        ReadListReply(reply, root + "/PublishedApp.xml");
        break;
    case 3: {
        const MerchantRequest::Bytes16 key{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
        const MerchantRequest::Bytes16 iv{};
        MerchantRequest::ReadReply(MerchantRequest::Encrypt(reply, key, iv), key);
        XmlText::ExactTextsFrom(reply, "Response", "status");
        break;
    }
    }
    fuzz::CheckNothingEscaped({});
    return 0;
}
