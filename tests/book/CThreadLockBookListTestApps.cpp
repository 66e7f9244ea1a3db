// The locking task making whole apps: the files of the app folder, the store row, the manifest,
// the protected books, and books locked at once coming out as books locked one by one.
#include "book/CThreadLockBookList.h"

#include <gtest/gtest.h>
#include <minizip/unzip.h>
#include <tinyxml.h>

#include <algorithm>
#include <cstring>
#include <map>

#include "book/RepackFolder.h"
#include "platform/Folders.h"
#include "support/book/CThreadLockBookListFixtures.h"
#include "support/book/CryptoCheck.h"
#include "support/book/LockChecks.h"
#include "support/platform/ZipWriter.h"

using namespace vell;
using namespace vell::test;
namespace fs = std::filesystem;

TEST_F(LockTaskTest, TwoBooksMakeACompleteRecordedApp) {
    LockRequest request = Request();
    AddBook(request, "First & <One>", 4, 0);
    AddBook(request, "第二本", 5, 3, "cover.jpeg");
    WriteFile(dir_ / "tmp" / "{PIC}.png", "png bytes");
    request.picturePath = (dir_ / "tmp" / "{PIC}.png").string();
    auto unpackFolders = request.unpackFolders;

    LockResult result = Run(request);
    ASSERT_EQ(result.status, 0) << result.error;
    EXPECT_EQ(result.appFolder, BooksFolder() / result.contentId);
    ASSERT_EQ(result.books.size(), 2u);
    EXPECT_NE(result.books[0].file, result.books[1].file);
    EXPECT_EQ(result.books[1].picture, result.books[1].file.substr(0, 38) + ".jpeg");
    EXPECT_EQ(result.books[1].freeChapters, 3);
    EXPECT_EQ(result.pictureName, "{PIC}.png");

    // The folder holds exactly the books, their covers, the picture and the manifest.
    std::set<std::string> expected = {result.books[0].file, result.books[0].picture,
                                      result.books[1].file, result.books[1].picture,
                                      "{PIC}.png",          "ebooks.xml"};
    EXPECT_EQ(Names(result.appFolder), expected);
    EXPECT_EQ(ReadFile(result.appFolder / result.books[1].picture), "JPEG bytes of 第二本");
    for (const auto& folder : unpackFolders) EXPECT_FALSE(fs::exists(folder)) << folder;

    // The store row, read back through its own connection.
    auto rows = StoredApps("u42");
    ASSERT_EQ(rows.size(), 1u);
    const DatabaseRow& row = rows[0];
    EXPECT_EQ(row[kAppContentId], result.contentId);
    EXPECT_EQ(row[kAppName], "李白's 诗集");
    EXPECT_EQ(row[kAppPrice], "3.50");
    EXPECT_EQ(row[kAppPresentationNum], "5");
    EXPECT_EQ(row[kAppPicture], (result.appFolder / "{PIC}.png").string());
    EXPECT_EQ(row[kAppPath], result.appFolder.string() + "/");
    ASSERT_EQ(row[kAppContentKey].size(), 32u);
    auto key = FromHex(row[kAppContentKey]);

    // The manifest opens with the identifier's key and names the same key and books.
    std::string manifestBytes = ReadFile(result.appFolder / "ebooks.xml");
    auto textKey = vell::test::Md5OfSha1(result.contentId);
    auto manifest = vell::test::DecryptProtectedFile(textKey.data(), manifestBytes);
    ASSERT_TRUE(manifest);
    TiXmlDocument doc;
    doc.Parse(manifest->c_str());
    TiXmlHandle content = TiXmlHandle(&doc).FirstChildElement("Content");
    EXPECT_STREQ(content.FirstChildElement("ContentKey").ToElement()->GetText(), row[kAppContentKey].c_str());
    EXPECT_STREQ(content.FirstChildElement("Picture").ToElement()->GetText(), "{PIC}.png");
    int order = 0;
    for (TiXmlElement* book = content.FirstChildElement("eBooks").FirstChildElement("book").ToElement(); book;
         book = book->NextSiblingElement("book"), ++order) {
        const auto& locked = result.books[static_cast<std::size_t>(order)];
        EXPECT_STREQ(book->Attribute("order"), std::to_string(order).c_str());
        EXPECT_STREQ(book->FirstChildElement("path")->GetText(), locked.file.c_str());
        EXPECT_STREQ(book->FirstChildElement("picture")->GetText(), locked.picture.c_str());
        EXPECT_STREQ(book->FirstChildElement("name")->GetText(), locked.title.c_str());
        EXPECT_STREQ(book->FirstChildElement("size")->GetText(), "4321");
    }
    EXPECT_EQ(order, 2);

    // Both books: same identifier, key and IV (the manifest's); encrypted past the free chapters.
    std::string iv = manifestBytes.substr(0, 16);
    const int chapters[] = {4, 5};
    const std::string titles[] = {"First & <One>", "第二本"};
    for (int b = 0; b < 2; ++b) {
        SCOPED_TRACE(b);
        auto zip = vell::test::ReadZipContents(result.appFolder / result.books[static_cast<std::size_t>(b)].file);
        std::string rights = zip["META-INF/rights.xml"];
        for (int i = 1; i <= chapters[b]; ++i) {
            std::string plain = titles[b] + " chapter " + std::to_string(i);
            std::string stored = zip["OEBPS/ch" + std::to_string(i) + ".xhtml"];
            bool encrypted = i > (b == 0 ? 0 : 3);
            std::string line = "<file contentId=\"" + result.contentId + "\" ciphertext=\"" + (encrypted ? "1" : "0") +
                               "\">OEBPS/ch" + std::to_string(i) + ".xhtml</file>";
            EXPECT_NE(rights.find(line), std::string::npos) << line;
            if (encrypted) {
                EXPECT_EQ(stored.substr(0, 16), iv);
                EXPECT_EQ(vell::test::DecryptProtectedFile(key.data(), stored), plain);
            } else {
                EXPECT_EQ(stored, plain);
            }
        }
    }
}

TEST_F(LockTaskTest, NoPictureChosenUsesTheDefaultPicture) {
    LockRequest request = Request();
    AddBook(request, "Only", 1, 0);
    LockResult result = Run(request);
    ASSERT_EQ(result.status, 0) << result.error;
    EXPECT_EQ(result.pictureName, "DefaultImg.png");
    EXPECT_EQ(ReadFile(result.appFolder / "DefaultImg.png"), ReadFile(ResourceFolder() / "Resource" / "bk.png"));
    auto rows = StoredApps("u42");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][kAppPicture], (result.appFolder / "DefaultImg.png").string());
}

// The details window keeps its books until it closes, so its lock protects copies: each
// unpack folder stays byte for byte as it was, whether the lock fails or succeeds, no copy is
// left behind, and the same folders lock again.
TEST_F(LockTaskTest, KeepingTheUnpackFoldersLocksCopiesAndTheFoldersLockAgain) {
    auto filesBelow = [](const fs::path& folder) {
        std::map<std::string, std::string> files;
        for (const auto& e : fs::recursive_directory_iterator(folder))
            if (e.is_regular_file()) files[fs::relative(e.path(), folder).string()] = ReadFile(e.path());
        return files;
    };
    LockRequest request = Request();
    request.keepUnpackFolders = true;
    AddBook(request, "One", 3, 1);
    AddBook(request, "Two", 2, 0, "cover.jpeg");
    std::vector<std::map<std::string, std::string>> before;
    for (const auto& folder : request.unpackFolders) before.push_back(filesBelow(folder));
    auto unchanged = [&] {
        for (std::size_t i = 0; i < before.size(); ++i) EXPECT_EQ(filesBelow(request.unpackFolders[i]), before[i]) << i;
        EXPECT_TRUE(Names(dir_ / "share" / "vellstream" / "tmp").empty()) << "no copy stays behind";
    };

    // Fails at the last step, after both books were protected: the store is keyed otherwise.
    KeyTheStoreOtherwise();
    LockResult failed = Run(request);
    EXPECT_EQ(failed.status, -1);
    EXPECT_TRUE(Names(BooksFolder()).empty());
    unchanged();
    fs::remove(dir_ / "share" / "vellstream" / "data" / "temp.db");

    std::vector<LockResult> locked;
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        locked.push_back(Run(request));
        ASSERT_EQ(locked.back().status, 0) << locked.back().error;
        unchanged();
    }
    EXPECT_NE(locked[0].contentId, locked[1].contentId);
    auto rows = StoredApps("u42");
    ASSERT_EQ(rows.size(), 2u);
    // Each app's books open with its own key past the free chapters.
    for (std::size_t app = 0; app < 2; ++app) {
        SCOPED_TRACE(app);
        const LockResult& result = locked[app];
        auto key = FromHex(rows[app][kAppContentId] == result.contentId ? rows[app][kAppContentKey]
                                                                        : rows[1 - app][kAppContentKey]);
        ASSERT_EQ(result.books.size(), 2u);
        auto one = vell::test::ReadZipContents(result.appFolder / result.books[0].file);
        auto two = vell::test::ReadZipContents(result.appFolder / result.books[1].file);
        EXPECT_EQ(one["OEBPS/ch1.xhtml"], "One chapter 1");
        EXPECT_EQ(vell::test::DecryptProtectedFile(key.data(), one["OEBPS/ch3.xhtml"]), "One chapter 3");
        EXPECT_EQ(vell::test::DecryptProtectedFile(key.data(), two["OEBPS/ch1.xhtml"]), "Two chapter 1");
        EXPECT_NE(two["META-INF/rights.xml"].find(result.contentId), std::string::npos);
    }
}

// The lock moves a package path given whole along to its copy of the book.
TEST_F(LockTaskTest, KeepingTheUnpackFoldersTakesAPackagePathGivenWhole) {
    LockRequest request = Request();
    request.keepUnpackFolders = true;
    AddBook(request, "Whole", 2, 0);
    request.rootfilePaths[0] = (fs::path(request.unpackFolders[0]) / "OEBPS" / "content.opf").string();
    std::string package = ReadFile(request.rootfilePaths[0]);
    LockResult result = Run(request);
    ASSERT_EQ(result.status, 0) << result.error;
    EXPECT_EQ(ReadFile(request.rootfilePaths[0]), package);
    EXPECT_EQ(ReadFile(fs::path(request.unpackFolders[0]) / "OEBPS" / "ch1.xhtml"), "Whole chapter 1");
}

TEST_F(LockTaskTest, FreeCountBeyondTheChaptersLeavesEveryChapterFree) {
    LockRequest request = Request();
    AddBook(request, "Short", 2, 10);
    LockResult result = Run(request);
    ASSERT_EQ(result.status, 0) << result.error;
    auto zip = vell::test::ReadZipContents(result.appFolder / result.books[0].file);
    EXPECT_EQ(zip["OEBPS/ch1.xhtml"], "Short chapter 1");
    EXPECT_EQ(zip["OEBPS/ch2.xhtml"], "Short chapter 2");
    EXPECT_EQ(zip["META-INF/rights.xml"].find("ciphertext=\"1\""), std::string::npos);
}

// A cover's copy is named by the book's GUID, a dot and the part of the cover's file name
// after its last dot: the dot stays when the name has none, and a folder's dot is not taken.
TEST_F(LockTaskTest, CoverCopyIsNamedByGuidDotAndExtension) {
    struct Case {
        const char* cover;
        const char* suffix;
    };
    const Case cases[] = {
        {"cover.jpeg", ".jpeg"}, {"cover", "."}, {"images.d/cover", "."}, {"cover.tar.png", ".png"}, {"cover.", "."},
    };
    LockRequest request = Request();
    for (const auto& c : cases) AddBook(request, c.cover, 1, 0, c.cover);
    LockResult result = Run(request);
    ASSERT_EQ(result.status, 0) << result.error;
    ASSERT_EQ(result.books.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].cover);
        const LockedBook& book = result.books[i];
        EXPECT_EQ(book.picture, book.file.substr(0, 38) + cases[i].suffix);
        EXPECT_EQ(ReadFile(result.appFolder / book.picture), std::string("JPEG bytes of ") + cases[i].cover);
    }
}

// Books locked on several threads at once come out byte for byte as the same books locked one
// after the other with the app's key, IV and identifier, each under its own name, in order.
TEST_F(LockTaskTest, BooksLockedAtOnceEqualBooksLockedOneByOne) {
    for (unsigned workers : {1u, 3u, 8u}) {
        SCOPED_TRACE(std::to_string(workers) + " at once");
        fs::remove_all(dir_.path());
        fs::create_directories(dir_.path());
        LockRequest request = Request();
        request.workers = workers;
        const int chapters[] = {3, 6, 2, 5, 4};
        const int free[] = {0, 2, 1, 0, 9};
        for (int b = 0; b < 5; ++b) AddBook(request, "Book " + std::to_string(b), chapters[b], free[b]);
        // Chapters of several pieces, some free and deflated, some encrypted and stored.
        WriteFile(fs::path(request.unpackFolders[1]) / "OEBPS" / "ch1.xhtml", std::string(3 << 20, 'q') + "end");
        WriteFile(fs::path(request.unpackFolders[3]) / "OEBPS" / "ch4.xhtml", std::string(5 << 20, 'r') + "end");
        for (int b = 0; b < 5; ++b)
            fs::copy(request.unpackFolders[b], dir_ / ("pristine-" + std::to_string(b)), fs::copy_options::recursive);

        LockResult result = Run(request);
        ASSERT_EQ(result.status, 0) << result.error;
        ASSERT_EQ(result.books.size(), 5u);
        std::string key;
        for (const auto& row : StoredApps("u42"))
            if (row[kAppContentId] == result.contentId) key = row[kAppContentKey];
        ASSERT_EQ(key.size(), 32u);
        auto keyBytes = FromHex(key);
        std::string iv = ReadFile(result.appFolder / "ebooks.xml").substr(0, 16);
        AesKey aesKey;
        AesIv aesIv;
        std::copy(keyBytes.begin(), keyBytes.end(), aesKey.begin());
        std::copy(iv.begin(), iv.end(), aesIv.begin());

        for (int b = 0; b < 5; ++b) {
            SCOPED_TRACE(b);
            const LockedBook& locked = result.books[static_cast<std::size_t>(b)];
            EXPECT_EQ(locked.title, "Book " + std::to_string(b));
            EXPECT_EQ(locked.freeChapters, free[b]);
            fs::path one = dir_ / ("pristine-" + std::to_string(b));
            ASSERT_EQ(ProtectBook("OEBPS/content.opf", one, aesKey, aesIv, free[b], result.contentId), 0);
            ASSERT_EQ(RepackFolder(dir_ / ("one-by-one-" + std::to_string(b) + ".epub"), one), 0);
            EXPECT_TRUE(WithoutTimes(ReadFile(result.appFolder / locked.file)) ==
                        WithoutTimes(ReadFile(dir_ / ("one-by-one-" + std::to_string(b) + ".epub"))))
                << "book " << b << " differs from its lock on its own";
            EXPECT_EQ(ReadFile(result.appFolder / locked.picture), "JPEG bytes of Book " + std::to_string(b));
        }
    }
}

// A chapter of 200 MB (sparse on disk) locks like any other; the pieces it passes through in
// are bounded by design (see the streaming tests), so this checks the bytes that come out.
TEST_F(LockTaskTest, ChapterOf200MegabytesLocks) {
    LockRequest request = Request();
    AddBook(request, "Huge", 3, 1);
    const fs::path chapter = fs::path(request.unpackFolders[0]) / "OEBPS" / "ch2.xhtml";
    const std::string head = ReadFile(chapter);
    const std::uint64_t size = 200ull << 20;
    fs::resize_file(chapter, size);
    LockResult result = Run(request);
    ASSERT_EQ(result.status, 0) << result.error;
    std::string key;
    for (const auto& row : StoredApps("u42"))
        if (row[kAppContentId] == result.contentId) key = row[kAppContentKey];
    auto keyBytes = FromHex(key);
    ASSERT_EQ(keyBytes.size(), 16u);

    unzFile uf = unzOpen64((result.appFolder / result.books[0].file).c_str());
    ASSERT_NE(uf, nullptr);
    ASSERT_EQ(unzLocateFile(uf, "OEBPS/ch2.xhtml", 1), UNZ_OK);
    unz_file_info64 info{};
    ASSERT_EQ(unzGetCurrentFileInfo64(uf, &info, nullptr, 0, nullptr, 0, nullptr, 0), UNZ_OK);
    EXPECT_EQ(info.uncompressed_size, 16 + PaddedLength(size));
    EXPECT_EQ(info.compression_method, 0u) << "ciphertext is stored";
    ASSERT_EQ(unzOpenCurrentFile(uf), UNZ_OK);
    std::vector<unsigned char> cipher(1 << 20), plain((1 << 20) + 32);
    unsigned char iv[16];
    ASSERT_EQ(unzReadCurrentFile(uf, iv, 16), 16);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_DecryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, keyBytes.data(), iv);
    // The chapter is its first line and then zeros.
    std::uint64_t at = 0, wrong = 0;
    const std::vector<unsigned char> zeros(plain.size(), 0);
    auto check = [&](int n) {
        std::size_t i = 0;
        for (; i < static_cast<std::size_t>(n) && at < head.size(); ++i, ++at)
            wrong += plain[i] != static_cast<unsigned char>(head[at]);
        wrong += std::memcmp(plain.data() + i, zeros.data(), static_cast<std::size_t>(n) - i) != 0;
        at += static_cast<std::size_t>(n) - i;
    };
    int got;
    while ((got = unzReadCurrentFile(uf, cipher.data(), static_cast<unsigned>(cipher.size()))) > 0) {
        int n = 0;
        ASSERT_EQ(EVP_DecryptUpdate(ctx, plain.data(), &n, cipher.data(), got), 1);
        check(n);
    }
    EXPECT_EQ(got, 0);
    int n = 0;
    EXPECT_EQ(EVP_DecryptFinal_ex(ctx, plain.data(), &n), 1);
    check(n);
    EVP_CIPHER_CTX_free(ctx);
    EXPECT_EQ(unzCloseCurrentFile(uf), UNZ_OK) << "CRC";
    unzClose(uf);
    EXPECT_EQ(at, size);
    EXPECT_EQ(wrong, 0u);
}
