#include "book/AppManifest.h"

#include <gtest/gtest.h>
#include <tinyxml.h>

#include "CryptoCheck.h"
#include "support/TempDir.h"

using namespace vell;
using vell::test::ReadFile;
using vell::test::TempDir;

namespace {

const AesIv kIv = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};

AppContent SampleApp() {
    AppContent app;
    SetAppFields(app, "诗集", "3.50", "5", "{P}.png", "u1_ABCDEF", "00112233445566778899aabbccddeeff", kIv);
    AddBookEntry(app, "0", "Tom & Jerry <1>", "{G}.jpeg", "A \"quoted\" description", "12345", "作者", "{G}.epub");
    return app;
}

// Decrypts with OpenSSL: IV from the first 16 bytes, key MD5(SHA-1(ContentId)).
std::optional<std::string> Decrypt(const std::string& contentId, const std::string& bytes) {
    auto key = vell::test::Md5OfSha1(contentId);
    return vell::test::DecryptProtectedFile(key.data(), bytes);
}

}  // namespace

TEST(AppManifest, PrintsTheDocumentWithTabsCommentsAndFixedPlatformFlags) {
    EXPECT_EQ(PrintAppManifest(SampleApp()),
              "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n"
              "<Content version=\"0.1.0\">\n"
              "\t<Name>诗集</Name>\n"
              "\t<Price>3.50</Price>\n"
              "\t<PresentationNum>5</PresentationNum>\n"
              "\t<Picture>{P}.png</Picture>\n"
              "\t<eBooks>\n"
              "\t\t<book order=\"0\">\n"
              "\t\t\t<name>Tom &amp; Jerry &lt;1&gt;</name>\n"
              "\t\t\t<picture>{G}.jpeg</picture>\n"
              "\t\t\t<description>A &quot;quoted&quot; description</description>\n"
              "\t\t\t<size>12345</size>\n"
              "\t\t\t<author>作者</author>\n"
              "\t\t\t<path>{G}.epub</path>\n"
              "\t\t</book>\n"
              "\t</eBooks>\n"
              "\t<ContentId>u1_ABCDEF</ContentId>\n"
              "\t<ContentKey>00112233445566778899aabbccddeeff</ContentKey>\n"
              "\t<!--是否创建Android App -->\n"
              "\t<AndroidApp>1</AndroidApp>\n"
              "\t<!--是否创建iOS App-->\n"
              "\t<iOSApp>0</iOSApp>\n"
              "\t<!--是否创建WP App-->\n"
              "\t<WindowPhoneApp>0</WindowPhoneApp>\n"
              "</Content>\n");
}

TEST(AppManifest, AppWithoutBooksHasAnEmptyBookList) {
    AppContent app;
    SetAppFields(app, "n", "1", "0", "DefaultImg.png", "u_X", "k", kIv);
    EXPECT_NE(PrintAppManifest(app).find("\t<eBooks />\n"), std::string::npos);
}

TEST(AppManifest, FileDecryptsWithOpenSslToThePrintedDocument) {
    TempDir dir;
    AppContent app = SampleApp();
    ASSERT_EQ(WriteAppManifest(app, dir / "ebooks.xml"), 0);
    std::string bytes = ReadFile(dir / "ebooks.xml");
    std::string printed = PrintAppManifest(app);
    EXPECT_EQ(bytes.size(), printed.size() - printed.size() % 16 + 32);
    EXPECT_EQ(bytes.substr(0, 16), std::string(kIv.begin(), kIv.end()));
    auto plain = Decrypt(app.ContentId, bytes);
    ASSERT_TRUE(plain);
    EXPECT_EQ(*plain, printed);
    EXPECT_EQ(plain->rfind("<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n", 0), 0u);
    // The escaped title comes back unchanged when parsed.
    TiXmlDocument doc;
    doc.Parse(plain->c_str());
    TiXmlElement* name = TiXmlHandle(&doc).FirstChildElement("Content").FirstChildElement("eBooks")
                             .FirstChildElement("book").FirstChildElement("name").ToElement();
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name->GetText(), "Tom & Jerry <1>");
    // No staging file is left beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 1);
}

TEST(AppManifest, UnwritablePlaceFailsAndLeavesNothing) {
    TempDir dir;
    EXPECT_EQ(WriteAppManifest(SampleApp(), dir / "missing" / "ebooks.xml"), -1);
    EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
}
