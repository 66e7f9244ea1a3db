/*
 * Runs one refresh of the published-app list on a task thread. Run downloads the user's list into
 * the config folder's list file, then asks NewestId whether the id of its last appInfo is above
 * the largest id the owner already shows. Only then does LoadUI turn each app element into a heap
 * PublishedAppRecord posted to the window. DownloadXml deletes the list file on both of its
 * failure paths, so a stale list is never read. Run always ends by posting WM_APPLIST_DONE with
 * the task pointer.
 */
#include "CThreadLoadPublishedApp.h"

#include <tinyxml.h>

#include <algorithm>

#include "NetTransport.h"
#include "PublishedAppRecord.h"
#include "ServiceUrls.h"
#include "XmlText.h"
#include "app/DiagnosticLog.h"
#include "app/MessageNumbers.h"
#include "platform/FileSystem.h"
#include "platform/Folders.h"
#include "platform/MessageQueue.h"

namespace vell {

namespace {

// Loads and parses the list file; false when the file cannot be loaded or XmlText::Parse rejects
// its text.
bool LoadList(TiXmlDocument& doc, const std::filesystem::path& listFile) {
    auto text = LoadFile(listFile);
    return text && XmlText::Parse(doc, *text);
}

// An absent attribute counts as 0; otherwise the value's leading integer is used, so "42abc" gives
// 42 and "abc" gives 0.
int AttributeNumber(const TiXmlAttribute* a) {
    return a ? static_cast<int>(NetTransport::ParseLeadingInteger(a->Value())) : 0;
}

}  // namespace

CThreadLoadPublishedApp::CThreadLoadPublishedApp(HWND window, WPARAM listKey, std::string userId, int largestKnownId,
                                                 std::string listAddress, TransportOptions options)
    : window_(window),
      listKey_(listKey),
      userId_(std::move(userId)),
      largestKnownId_(largestKnownId),
      listAddress_(std::move(listAddress)),
      options_(options) {}

CThreadLoadPublishedApp::~CThreadLoadPublishedApp() { Join(); }

// Starts at -1 so that an empty list yields -1; e.g. {3, 7, 5} gives 7.
int CThreadLoadPublishedApp::GetMaxId(const std::vector<int>& listedIds) {
    int maxId = -1;
    for (int id : listedIds) maxId = std::max(maxId, id);
    VELL_REPORT("CThreadLoadPublishedApp::GetMaxId", "%d", maxId);
    return maxId;
}

std::filesystem::path CThreadLoadPublishedApp::ListFilePath() { return DataFolder("config") / "PublishedApp.xml"; }

bool CThreadLoadPublishedApp::DownloadXml(const std::filesystem::path& listFile) {
    VELL_REPORT("CThreadLoadPublishedApp::DownloadXml", "%s", "");
    // A list that did not arrive is no list: an earlier file must not be read as this one.
    auto user = EncodeQueryValue(userId_);
    if (!user) {
        DeleteFileAt(listFile);
        return false;
    }
    // The user id goes in query-encoded and the largest known id as cid, so user 12 with cid 40
    // ends the address in "12&cid=40"; listAddress_ must end just before the user value.
    std::string address = listAddress_ + *user + "&cid=" + std::to_string(largestKnownId_);
    NetTransport transport(options_);
    // A failed transfer, a refused address or a reply over the small-file cap all end with no list
    // file, because the earlier one is deleted too.
    if (transport.DownloadWithoutProgress(address, listFile, TransferGuard::kSmallFileBytes) != 0) {
        DeleteFileAt(listFile);
        return false;
    }
    return true;
}

int CThreadLoadPublishedApp::NewestId(const std::filesystem::path& listFile) {
    TiXmlDocument doc;
    if (!LoadList(doc, listFile)) return -1;
    TiXmlHandle h(&doc);
    TiXmlElement* info =
        h.FirstChildElement("Response").FirstChildElement("AppList").FirstChildElement("appInfo").ToElement();
    if (!info) return -1;
    TiXmlElement* last = info;
    // Only the last element counts, and NextSiblingElement() without a name steps over any
    // element, whatever it is called.
    for (TiXmlElement* e = info->NextSiblingElement(); e; e = e->NextSiblingElement()) last = e;
    const char* id = last->Attribute("id");
    // A last element without an id reads as 0, which is newer only when the owner's largest known
    // id is -1.
    return id ? static_cast<int>(NetTransport::ParseLeadingInteger(id)) : 0;
}

// Unlike NewestId, this takes the root's first child whatever its name, and treats every element
// under it as an app.
void CThreadLoadPublishedApp::LoadUI(const std::filesystem::path& listFile) {
    TiXmlDocument doc;
    if (!LoadList(doc, listFile)) return;
    VELL_REPORT("CThreadLoadPublishedApp::LoadUI", "qmk1");
    TiXmlElement* root = doc.RootElement();
    TiXmlElement* list = root ? root->FirstChildElement() : nullptr;
    if (!list) return;
    for (TiXmlElement* app = list->FirstChildElement(); app; app = app->NextSiblingElement()) {
        std::string texts[5];
        TiXmlElement* child = app->FirstChildElement();
        // The first five child elements give title, picture name, picture URL, download URL and
        // delete URL by position; missing ones stay empty.
        for (int i = 0; i < 5 && child; ++i, child = child->NextSiblingElement()) {
            texts[i] = XmlText::Of(child).value_or("");
        }
        auto* record = new PublishedAppRecord;
        record->title = "{b}" + texts[0] + "{/b}";
        record->pictureName = texts[1];
        record->pictureUrl = texts[2];
        record->downloadUrl = texts[3];
        record->deleteUrl = texts[4];
        // The id comes from the app's first attribute by position, not by name.
        record->id = AttributeNumber(app->FirstAttribute());
        // The window owns the record only once the post is queued; when the post fails, the record
        // is deleted here so it is not lost.
        if (!PostMessage(window_, WM_APPLIST_ITEM, listKey_, reinterpret_cast<LPARAM>(record))) delete record;
    }
    VELL_REPORT("CThreadLoadPublishedApp::LoadUI", "qmk2");
}

void CThreadLoadPublishedApp::Run() {
    auto listFile = ListFilePath();
    // The order of the checks matters: NewestId reads the file only after a successful download,
    // and LoadUI runs only when something is newer, e.g. known 40 and newest 42.
    if (DownloadXml(listFile) && largestKnownId_ < NewestId(listFile)) LoadUI(listFile);
    // This is posted on every path, failures included, so the receiver can always join and delete
    // the task.
    PostMessage(window_, WM_APPLIST_DONE, reinterpret_cast<WPARAM>(this), 0);
}

}  // namespace vell
