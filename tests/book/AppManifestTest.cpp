/*
 * Checks the app manifest. PrintAppManifest renders an AppContent, built with SetAppFields and
 * AddBookEntry, as tab-indented XML. WriteAppManifest encrypts that text into a file with the IV
 * in front, and ReadAppManifest decrypts and parses it back when given the ContentId. The tests
 * decrypt the file on their own with OpenSSL and compare it to the printed text. They also
 * round-trip every field and feed the reader damaged, foreign and non-regular files, each of which
 * must fail with a reason and leave the output empty.
 */
#include "book/AppManifest.h"

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <tuple>

#include "support/book/CryptoCheck.h"
#include "support/platform/TempDir.h"

using namespace vell;
using vell::test::ReadFile;
using vell::test::TempDir;
namespace fs = std::filesystem;

namespace {

// A fixed IV, so a test can look for these exact bytes at the start of a written file.
const AesIv kIv = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};

AppContent SampleApp() {
    AppContent app;
    // The app name and fields hold non-ASCII text, and the book entry holds &, <, > and double
    // quotes, so printing must escape them and reading must restore them.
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
    // The expected text fixes the element order, one tab per nesting level, the entity escaping,
    // and the three platform flags with their comments, none of which SampleApp sets.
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
    // With no books the list element is printed in self-closing form rather than as an empty pair.
    EXPECT_NE(PrintAppManifest(app).find("\t<eBooks />\n"), std::string::npos);
}

TEST(AppManifest, FileDecryptsWithOpenSslToThePrintedDocument) {
    TempDir dir;
    AppContent app = SampleApp();
    ASSERT_EQ(WriteAppManifest(app, dir / "ebooks.xml"), 0);
    std::string bytes = ReadFile(dir / "ebooks.xml");
    std::string printed = PrintAppManifest(app);
    // Expected length is 16 bytes of IV plus the text padded up to the next whole 16-byte block,
    // which is a full extra block when the text is already a multiple of 16. For 1000 bytes: 1000
    // - 8 + 32 = 1024, that is 16 + 1008.
    EXPECT_EQ(bytes.size(), printed.size() - printed.size() % 16 + 32);
    EXPECT_EQ(bytes.substr(0, 16), std::string(kIv.begin(), kIv.end()));
    auto plain = Decrypt(app.ContentId, bytes);
    ASSERT_TRUE(plain);
    EXPECT_EQ(*plain, printed);
    // An rfind at position 0 is a starts-with test: the declaration is the very first thing in the
    // text, with nothing before it.
    EXPECT_EQ(plain->rfind("<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n", 0), 0u);
    // The escaped title comes back unchanged when parsed.
    TiXmlDocument doc;
    doc.Parse(plain->c_str());
    TiXmlElement* name = TiXmlHandle(&doc)
                             .FirstChildElement("Content")
                             .FirstChildElement("eBooks")
                             .FirstChildElement("book")
                             .FirstChildElement("name")
                             .ToElement();
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name->GetText(), "Tom & Jerry <1>");
    // No staging file is left beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 1);
}

TEST(AppManifest, UnwritablePlaceFailsAndLeavesNothing) {
    TempDir dir;
    // The parent folder does not exist; the writer returns -1 and must not create it.
    EXPECT_EQ(WriteAppManifest(SampleApp(), dir / "missing" / "ebooks.xml"), -1);
    EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
}

TEST(AppManifest, ReadsBackWhatItWrote) {
    TempDir dir;
    AppContent app = SampleApp();
    // A second book with an empty description and an empty author checks that empty elements read
    // back as empty strings.
    AddBookEntry(app, "1", "第二本", "{H}.png", "", "7", "", "{H}.epub");
    ASSERT_EQ(WriteAppManifest(app, dir / "ebooks.xml"), 0);
    AppContent read;
    std::string error;
    // The reader derives the key from the ContentId passed here; the error text is printed if
    // reading fails.
    ASSERT_EQ(ReadAppManifest(dir / "ebooks.xml", app.ContentId, read, &error), 0) << error;
    EXPECT_EQ(read.Name, app.Name);
    EXPECT_EQ(read.Price, app.Price);
    EXPECT_EQ(read.PresentationNum, app.PresentationNum);
    EXPECT_EQ(read.Picture, app.Picture);
    EXPECT_EQ(read.ContentId, app.ContentId);
    EXPECT_EQ(read.ContentKey, app.ContentKey);
    // The IV comes back too, although only the ContentId is passed in.
    EXPECT_EQ(read.IV, app.IV);
    ASSERT_EQ(read.books.size(), 2u);
    for (std::size_t n = 0; n < 2; ++n) {
        const EbookEntry &a = app.books[n], &b = read.books[n];
        EXPECT_EQ(std::tie(a.path, a.order, a.name, a.picture, a.description, a.size, a.author),
                  std::tie(b.path, b.order, b.name, b.picture, b.description, b.size, b.author));
    }

    AppContent empty;
    SetAppFields(empty, "n", "1", "0", "DefaultImg.png", "u_X", "k", kIv);
    ASSERT_EQ(WriteAppManifest(empty, dir / "empty.xml"), 0);
    // The error pointer is optional and is left out here.
    ASSERT_EQ(ReadAppManifest(dir / "empty.xml", "u_X", read), 0);
    EXPECT_TRUE(read.books.empty());
}

// Whatever the file holds, the reader says why it is no manifest of this app and never blocks.
TEST(AppManifest, RefusesWhatIsNoManifestOfThisApp) {
    TempDir dir;
    const AppContent app = SampleApp();
    ASSERT_EQ(WriteAppManifest(app, dir / "ebooks.xml"), 0);
    const std::string good = ReadFile(dir / "ebooks.xml");
    AppContent other = app;
    other.ContentId = "u1_OTHER";
    ASSERT_EQ(WriteAppManifest(other, dir / "other.xml"), 0);
    auto encrypted = [](const std::string& contentId, const std::string& text) {
        TempDir scratch;
        // Encrypts any text under this app's key and puts kIv in front, giving a file laid out
        // like WriteAppManifest's output but holding content the test chooses.
        EXPECT_EQ(EncryptTextToFile(text, scratch / "c", DeriveKeyFromText(contentId), kIv), 0);
        return std::string(kIv.begin(), kIv.end()) + ReadFile(scratch / "c");
    };
    struct Case {
        const char* what;
        std::string bytes;  // written as ebooks.xml; empty: the case makes its own file
        std::string why;    // a part of the reason
    };
    // Lengths matter here. Cutting 16 bytes keeps whole blocks, so only decryption fails. Cutting
    // 3 bytes, or keeping the IV alone, is refused by shape before any decryption. 96 bytes of one
    // value are whole blocks that fail to decrypt. The last three cases decrypt but hold another
    // app's id, a foreign root element, or no XML.
    const std::vector<Case> cases = {
        {"missing", "", "is missing"},
        {"cut short", good.substr(0, good.size() - 16), "does not decrypt"},
        {"an odd length", good.substr(0, good.size() - 3), "not an encrypted manifest"},
        {"the IV alone", good.substr(0, 16), "not an encrypted manifest"},
        {"random bytes", std::string(96, '\x7f'), "does not decrypt"},
        {"another app's key", ReadFile(dir / "other.xml"), "does not decrypt"},
        {"another app's manifest under this key", encrypted(app.ContentId, PrintAppManifest(other)), "another app"},
        {"XML that is no manifest", encrypted(app.ContentId, "<?xml version=\"1.0\"?><Other/>"), "not an app manifest"},
        {"no XML", encrypted(app.ContentId, "plain words"), "to XML"},
    };
    for (const auto& c : cases) {
        fs::path file = dir / "case.xml";
        std::error_code ec;
        // Clears the previous case's file; the error_code keeps a missing file from throwing, and
        // the missing case relies on there being none.
        fs::remove(file, ec);
        if (!c.bytes.empty()) vell::test::WriteFile(file, c.bytes);
        AppContent read;
        std::string error;
        EXPECT_EQ(ReadAppManifest(file, app.ContentId, read, &error), -1) << c.what;
        EXPECT_NE(error.find(c.why), std::string::npos) << c.what << ": " << error;
        // A refused file leaves the output object without books or a name.
        EXPECT_TRUE(read.books.empty() && read.Name.empty()) << c.what;
    }
    // A FIFO would block an open-for-read until a writer appears, so the reader must refuse it by
    // its file type.
    ASSERT_EQ(mkfifo((dir / "fifo.xml").c_str(), 0600), 0);
    AppContent read;
    std::string error;
    EXPECT_EQ(ReadAppManifest(dir / "fifo.xml", app.ContentId, read, &error), -1);
    EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
}
