/*
 * Tests publishing on the development service: an app archive is uploaded, built after a delay,
 * listed, downloaded and deleted. Publish writes and uploads an archive, then waits until the list
 * shows one app newer than a given id. ParseList turns the list XML into ListedApp records, and
 * PathOf strips the host so that listed addresses can be fetched through the client. The tests
 * cover the listed fields, the cid filter and its order, deletion statuses, downloads without
 * Content-Length, archives that fail to build, and the version check.
 */
#include <gtest/gtest.h>
#include <tinyxml.h>

#include "support/devservice/ServiceClient.h"
#include "support/platform/TempDir.h"

namespace vell::test {
namespace {

struct ListedApp {
    long long id = 0;
    std::vector<std::string> children;  // name, picture name, picture, download and delete addresses
};

// A missing root, a missing AppList or a missing id attribute gives an empty list or id 0 rather
// than a failure.
std::vector<ListedApp> ParseList(const std::string& xml) {
    std::vector<ListedApp> apps;
    TiXmlDocument doc;
    doc.Parse(xml.c_str(), nullptr, TIXML_ENCODING_UTF8);
    TiXmlElement* root = doc.RootElement();
    TiXmlElement* list = root ? root->FirstChildElement("AppList") : nullptr;
    for (TiXmlElement* e = list ? list->FirstChildElement("appInfo") : nullptr; e;
         e = e->NextSiblingElement("appInfo")) {
        ListedApp app;
        app.id = std::atoll(e->Attribute("id") ? e->Attribute("id") : "0");
        for (TiXmlElement* c = e->FirstChildElement(); c; c = c->NextSiblingElement())
            app.children.push_back(c->GetText() ? c->GetText() : "");
        apps.push_back(app);
    }
    return apps;
}

// The service's own addresses, used as the client would: exactly as listed.
std::string PathOf(const std::string& url) {
    auto slash = url.find('/', std::string("http://").size());
    return slash == std::string::npos ? "/" : url.substr(slash);
}

class PublishedApps : public ::testing::Test {
protected:
    void SetUp() override {
        // With the 100 ms build delay, an upload returns before its app is listed, so Publish has
        // to wait.
        service = std::make_unique<DevServiceProcess>(std::vector<std::string>{"--build-delay-ms", "100"});
        client = std::make_unique<ServiceClient>(*service);
        userId = client->Register("pub@example.com", "secret99").second;
        ASSERT_FALSE(userId.empty());
    }

    // Uploads an app and waits until the service lists it; returns the listed app.
    ListedApp Publish(const std::string& digits, const std::string& name, long long after) {
        AppSpec spec;
        // A content id is the user id, an underscore and the given digits; the archive bytes stay
        // in archive for the download checks.
        spec.contentId = userId + "_" + digits;
        spec.name = name;
        spec.filler = std::string(100000, 'f');
        WriteAppArchive(dir / (spec.contentId + ".zip"), spec);
        archive = ReadFile(dir / (spec.contentId + ".zip"));
        EXPECT_EQ(client->UploadAll(spec.contentId, userId, archive, 1), 1);
        // after is passed as the cid, so only apps newer than the last one published count, and
        // exactly one is expected. An empty record comes back when none appears, so later
        // assertions fail instead of indexing into an empty list.
        auto apps = ParseList(client->WaitForList(userId, after));
        EXPECT_EQ(apps.size(), 1u);
        return apps.empty() ? ListedApp{} : apps[0];
    }

    TempDir dir;
    std::unique_ptr<DevServiceProcess> service;
    std::unique_ptr<ServiceClient> client;
    std::string userId;
    std::string archive;
};

TEST_F(PublishedApps, ABuiltAppIsListedByItsManifestNameWithPictureAndDownload) {
    // The name carries &, < and > and non-ASCII text, all of which must come back intact through
    // the XML.
    ListedApp app = Publish("0123456789ABCDEF0123456789abcdef", "我的书 & <more>", -1);
    ASSERT_EQ(app.children.size(), 5u);
    EXPECT_GT(app.id, 0);
    EXPECT_EQ(app.children[0], "我的书 & <more>");
    // The picture name is built from the id: for id 3 it is app3.png.
    EXPECT_EQ(app.children[1], "app" + std::to_string(app.id) + ".png");
    // rfind at position 0 tests for a prefix, so the picture, download and delete addresses must
    // all start with the service's base URL.
    for (int i = 2; i < 5; ++i) EXPECT_EQ(app.children[i].rfind(service->baseUrl(), 0), 0u) << i;

    auto picture = client->Get(PathOf(app.children[2]));
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->status, 200);
    EXPECT_EQ(picture->body, AppSpec{}.pictureBytes);

    auto download = client->Get(PathOf(app.children[3]));
    ASSERT_TRUE(download);
    EXPECT_EQ(download->status, 200);
    // Content-Length equals the size of the uploaded archive, and the body hashes the same as the
    // archive.
    EXPECT_EQ(download->get_header_value("Content-Length"), std::to_string(archive.size()));
    EXPECT_EQ(Sha256Hex(download->body), Sha256Hex(archive));
}

TEST_F(PublishedApps, TheListHoldsOnlyAppsNewerThanCidOldestFirst) {
    ListedApp first = Publish("00000000000000000000000000000001", "First", -1);
    ListedApp second = Publish("00000000000000000000000000000002", "Second", first.id);
    EXPECT_GT(second.id, first.id);
    struct Case {
        std::string cid;
        std::vector<std::string> names;
    };
    // The list holds the apps with ids above cid, oldest first: -1 gives both apps, the first id
    // gives only the second, and the second id gives none.
    const Case cases[] = {
        {"-1", {"First", "Second"}},
        {std::to_string(first.id), {"Second"}},
        {std::to_string(second.id), {}},
    };
    for (const auto& c : cases) {
        auto res = client->Get("/vell/listapp.do?ver=1.0.0&vellstreamun=" + userId + "&cid=" + c.cid);
        ASSERT_TRUE(res);
        std::vector<std::string> names;
        for (const auto& a : ParseList(res->body)) names.push_back(a.children[0]);
        EXPECT_EQ(names, c.names) << "cid=" << c.cid;
        EXPECT_TRUE(ReplyText(res->body, "AppList").has_value()) << "the envelope is there even when empty";
    }
    // Another publisher sees none of them.
    auto res = client->Get("/vell/listapp.do?ver=1.0.0&vellstreamun=99999&cid=-1");
    ASSERT_TRUE(res);
    EXPECT_TRUE(ParseList(res->body).empty());
}

TEST_F(PublishedApps, DeletionStatuses) {
    ListedApp app = Publish("0123456789ABCDEF0123456789abcdef", "Sold", -1);
    // The bought fault makes deleting this app give -2.
    ASSERT_TRUE(service->SetFaults("bought=" + std::to_string(app.id)));
    auto statusOf = [&](const std::string& target) {
        auto res = client->Get(target);
        return res ? ReplyText(res->body, "status").value_or("none") : "no reply";
    };
    const std::string deletePath = PathOf(app.children[4]);
    EXPECT_EQ(statusOf(deletePath), "-2");
    // unbought lifts that fault. After it, another user's delete and an unknown id both give -1,
    // the owner's delete gives 0, and repeating it gives -1 because the app is gone.
    ASSERT_TRUE(service->SetFaults("unbought=" + std::to_string(app.id)));
    EXPECT_EQ(statusOf("/vell/deleteapp.do?ver=1.0.0&id=" + std::to_string(app.id) + "&vellstreamun=99999"), "-1");
    EXPECT_EQ(statusOf("/vell/deleteapp.do?ver=1.0.0&id=424242&vellstreamun=" + userId), "-1");
    EXPECT_EQ(statusOf(deletePath), "0");
    EXPECT_EQ(statusOf(deletePath), "-1");
    auto res = client->Get("/vell/listapp.do?ver=1.0.0&vellstreamun=" + userId + "&cid=-1");
    EXPECT_TRUE(ParseList(res->body).empty());
    // After deletion the app is missing from the list, and its download address answers 404.
    EXPECT_EQ(client->Get(PathOf(app.children[3]))->status, 404);
}

TEST_F(PublishedApps, DownloadsCanLeaveOutContentLength) {
    ListedApp app = Publish("0123456789ABCDEF0123456789abcdef", "Chunked", -1);
    // With this fault the download has no Content-Length header, yet it still delivers the whole
    // archive.
    ASSERT_TRUE(service->SetFaults("no-content-length=1"));
    auto download = client->Get(PathOf(app.children[3]));
    ASSERT_TRUE(download);
    EXPECT_FALSE(download->has_header("Content-Length"));
    EXPECT_EQ(Sha256Hex(download->body), Sha256Hex(archive));
}

TEST_F(PublishedApps, AManifestThatDoesNotDecryptIsNeverListed) {
    const std::string contentId = userId + "_0123456789ABCDEF0123456789abcdef";
    AppSpec spec;
    spec.contentId = userId + "_FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF";  // encrypted under another id
    WriteAppArchive(dir / "wrong.zip", spec);
    std::string wrong = ReadFile(dir / "wrong.zip");
    // The upload itself succeeds; the failure shows only in the log. After it the list stays empty
    // and the uploaded zip is removed.
    ASSERT_EQ(client->UploadAll(contentId, userId, wrong, 1), 1);
    const std::string failed = "build of " + contentId + " failed";
    EXPECT_TRUE(service->WaitForLog(failed));
    auto res = client->Get("/vell/listapp.do?ver=1.0.0&vellstreamun=" + userId + "&cid=-1");
    ASSERT_TRUE(res);
    EXPECT_TRUE(ParseList(res->body).empty());
    EXPECT_FALSE(std::filesystem::exists(service->dataDir() / "uploads" / (contentId + ".zip")));
}

TEST(DevServiceVersion, CurrentUnlessANewerClientIsAnnounced) {
    DevServiceProcess service;
    ServiceClient client(service);
    // Without the newer-client fault the service answers -1 and gives no downloadURL; with the
    // fault it answers 0 and gives the percent-decoded address.
    const std::string target = "/vell/vercontrol.do?ver=1.0.0&code=vellstream";
    auto res = client.Get(target);
    ASSERT_TRUE(res);
    EXPECT_EQ(ReplyText(res->body, "status"), "-1");
    EXPECT_FALSE(ReplyText(res->body, "downloadURL").has_value());
    ASSERT_TRUE(service.SetFaults("newer-client=" + PercentEncode("http://127.0.0.1/new.tar.gz")));
    res = client.Get(target);
    ASSERT_TRUE(res);
    EXPECT_EQ(ReplyText(res->body, "status"), "0");
    EXPECT_EQ(ReplyText(res->body, "downloadURL"), "http://127.0.0.1/new.tar.gz");
}

}  // namespace
}  // namespace vell::test
