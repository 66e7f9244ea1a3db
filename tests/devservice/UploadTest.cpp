/*
 * Tests the service's two-step upload. Step 1 announces a ContentId and size and gets back the
 * offset the service already holds. Step 2 posts bytes from that offset and gets a status, where
 * "1" accepts the archive. Each test starts its own service process with flags such as a byte
 * budget that cuts step 2, a size cap or a forced refusal status, and some tests change these at
 * run time with SetFaults. The tests check the replies, compare the kept archive's hash with the
 * original, and check which files are left in the data directory.
 */
#include <gtest/gtest.h>

#include <random>

#include "support/devservice/ServiceClient.h"
#include "support/platform/TempDir.h"

namespace vell::test {
namespace {

// The generator has a fixed seed, so each seed gives the same bytes on every run; the cast keeps
// only the low 8 bits of each 32-bit draw.
std::string RandomBytes(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(gen());
    return s;
}

struct Publisher {
    std::string userId;
    std::string contentId;
    std::string archive;
};

// Registers a user and builds that user's app archive; the ContentId is the returned uid plus an
// underscore and a fixed 32-character suffix, which makes the uid its owner for the upload checks.
// The archive is written to dir and read back so tests post its exact bytes.
Publisher MakePublisher(ServiceClient& client, const TempDir& dir, const std::string& filler,
                        const std::string& name = "pub@example.com") {
    Publisher p;
    p.userId = client.Register(name, "secret99").second;
    p.contentId = p.userId + "_0123456789ABCDEF0123456789abcdef";
    AppSpec spec;
    spec.contentId = p.contentId;
    spec.filler = filler;
    WriteAppArchive(dir / (p.contentId + ".zip"), spec);
    p.archive = ReadFile(dir / (p.contentId + ".zip"));
    return p;
}

// With a 524,288-byte budget, each step 2 keeps at most that many bytes before the cut, so an
// archive a little over 3 MiB needs six cut attempts and a seventh that finishes. The long build
// delay leaves the accepted archive in uploads for the hash check.
TEST(DevServiceUpload, ResumesUnderAByteBudgetAndKeepsEveryByte) {
    const long long budget = 512 * 1024;
    DevServiceProcess service({"--upload-budget", std::to_string(budget), "--build-delay-ms", "600000"});
    ServiceClient client(service);
    TempDir dir;
    auto p = MakePublisher(client, dir, RandomBytes(3 * 1024 * 1024 + 123, 1));
    const long long size = static_cast<long long>(p.archive.size());

    // Each attempt's step 1 reports exactly what the cut step 2 before it delivered.
    long long expected = 0;
    int attempts = 0;
    std::string status;
    // The cap of 20 attempts ends the test if the service never accepts.
    while (status != "1" && attempts < 20) {
        ++attempts;
        auto first = client.Step1(p.contentId, size);
        ASSERT_EQ(first.status, "0");
        ASSERT_EQ(first.offset, expected);
        // Posts only the bytes from the reported offset on, as a resuming client would.
        auto second = client.Step2(p.contentId, p.userId, p.archive.substr(static_cast<size_t>(first.offset)));
        status = second.status;
        if (status != "1") {
            EXPECT_TRUE(second.transferFailed) << "a budget cut must look like a broken transfer";
            // The clamp keeps the expected offset from going past the archive size.
            expected = std::min(size, expected + budget);
        }
    }
    EXPECT_EQ(status, "1");
    // Ceiling division: for example, a size of 3 × 524,288 + 123 gives 4 attempts.
    EXPECT_EQ(attempts, static_cast<int>((size + budget - 1) / budget));
    auto kept = ReadFile(service.dataDir() / "uploads" / (p.contentId + ".zip"));
    // Equal hashes show the resumed pieces were joined in order, with no byte lost or repeated.
    EXPECT_EQ(Sha256Hex(kept), Sha256Hex(p.archive));
}

// Repeats both steps after an accepted upload: step 1 must report the whole size as held, and an
// empty step 2 must be accepted again without queuing a second build.
TEST(DevServiceUpload, AnAcceptedUploadAnswersOneAgainWithoutASecondApp) {
    DevServiceProcess service({"--build-delay-ms", "0"});
    ServiceClient client(service);
    TempDir dir;
    auto p = MakePublisher(client, dir, "small");
    ASSERT_EQ(client.UploadAll(p.contentId, p.userId, p.archive, 1), 1);
    // The client lost the reply and tries again.
    auto first = client.Step1(p.contentId, static_cast<long long>(p.archive.size()));
    EXPECT_EQ(first.offset, static_cast<long long>(p.archive.size()));
    EXPECT_EQ(client.Step2(p.contentId, p.userId, "").status, "1");
    std::string list = client.WaitForList(p.userId, -1);
    // Equal first and last positions mean the list has at most one app entry.
    EXPECT_EQ(list.find("<appInfo"), list.rfind("<appInfo"));
}

TEST(DevServiceUpload, StepTwoWithoutAFreshStepOneStartsOver) {
    // A 500 on step 1 leaves the client without an offset; it then posts from byte 0.
    DevServiceProcess service({"--upload-budget", "1000", "--build-delay-ms", "600000"});
    ServiceClient client(service);
    TempDir dir;
    auto p = MakePublisher(client, dir, RandomBytes(5000, 2));
    auto first = client.Step1(p.contentId, static_cast<long long>(p.archive.size()));
    ASSERT_EQ(first.offset, 0);
    // Without a reply to step 1, this posts the whole archive from byte 0; the budget keeps only
    // the first 1000 bytes.
    client.Step2(p.contentId, p.userId, p.archive);  // cut after 1000 bytes
    ASSERT_TRUE(service.SetFaults("upload-budget=0"));
    // Setting the budget to zero lifts the cut. Had the service appended to the 1000 bytes it
    // held, the kept file would be 1000 bytes too long and the hash below would differ.
    EXPECT_EQ(client.Step2(p.contentId, p.userId, p.archive).status, "1");
    auto kept = ReadFile(service.dataDir() / "uploads" / (p.contentId + ".zip"));
    EXPECT_EQ(Sha256Hex(kept), Sha256Hex(p.archive));
}

// Each case must get status "-1", offset 0 and no kept archive. The cases run in order against the
// same service.
TEST(DevServiceUpload, BadUploadsAreRejectedAndNothingIsKept) {
    DevServiceProcess service({"--build-delay-ms", "600000"});
    ServiceClient client(service);
    TempDir dir;
    auto p = MakePublisher(client, dir, "data");
    auto other = client.Register("other@example.com", "secret99").second;
    const long long size = static_cast<long long>(p.archive.size());
    // Same length as the archive, so only the content, not the size, is wrong.
    const std::string notZip(static_cast<size_t>(size), 'x');

    struct Case {
        const char* what;
        std::string requestDocument;  // posted in step 1; empty: no step 1
        std::string name, uid, body;
    };
    const Case cases[] = {
        {"complete but not a ZIP", UploadRequestXml(p.contentId, size), p.contentId, p.userId, notZip},
        {"more bytes than announced", UploadRequestXml(p.contentId, size - 10), p.contentId, p.userId, p.archive},
        {"uid does not own the ContentId", UploadRequestXml(p.contentId, size), p.contentId, other, p.archive},
        {"unknown uid", UploadRequestXml("999_AB", size), "999_AB", "999", p.archive},
        {"ContentId with a path", UploadRequestXml(p.contentId, size), "..%2F" + p.contentId, p.userId, p.archive},
        {"no request document before", "", p.userId + "_00000000000000000000000000000000", p.userId, p.archive},
    };
    for (const auto& c : cases) {
        // Posts the request document as step 1 unless the case tests a missing one.
        if (!c.requestDocument.empty()) client.PostUpload("/uploadEbooksZip.do?ver=0.1.0&style=1", c.requestDocument);
        auto step = client.PostUpload("/uploadEbooksZip.do?ver=0.1.0&style=2&name=" + c.name + "&uid=" + c.uid, c.body);
        EXPECT_EQ(step.status, "-1") << c.what;
        // Offset 0: the client's next step 1 must post its request document from the start.
        EXPECT_EQ(step.offset, 0) << c.what;
        EXPECT_FALSE(std::filesystem::exists(service.dataDir() / "uploads" / (p.contentId + ".zip"))) << c.what;
    }
    // Nothing escaped the uploads folder.
    EXPECT_FALSE(std::filesystem::exists(service.dataDir() / (p.contentId + ".zip.part")));
}

// Each document lacks a usable ContentId or Size, uses a path as the id, or has the wrong root,
// and step 1 must refuse it.
TEST(DevServiceUpload, StepOneRefusesRequestDocumentsWithoutIdOrSize) {
    DevServiceProcess service;
    ServiceClient client(service);
    const std::string documents[] = {
        "",
        "not xml",
        "<Request><Payload><ContentId>1_A</ContentId></Payload></Request>",
        "<Request><Payload><ContentId>1_A</ContentId><Size>-5</Size></Payload></Request>",
        "<Request><Payload><ContentId>../1_A</ContentId><Size>5</Size></Payload></Request>",
        "<Other><Payload><ContentId>1_A</ContentId><Size>5</Size></Payload></Other>",
    };
    for (const auto& d : documents) {
        auto step = client.PostUpload("/uploadEbooksZip.do?ver=0.1.0&style=1", d);
        EXPECT_EQ(step.status, "-1") << d;
        EXPECT_EQ(step.offset, 0) << d;
    }
}

// The cap is checked against the size announced in step 1: 4096 is accepted, and 4097 or 2^40 is
// refused before any byte is sent.
TEST(DevServiceUpload, UploadsOverTheCapAreRefusedWhateverTheClientAnnounces) {
    DevServiceProcess service({"--max-upload-bytes", "4096", "--build-delay-ms", "600000"});
    ServiceClient client(service);
    TempDir dir;
    auto p = MakePublisher(client, dir, "small");
    // The archive must fit under the cap for the final upload to go through.
    ASSERT_LT(p.archive.size(), 4096u);
    const auto uploads = service.dataDir() / "uploads";

    struct Case {
        const char* what;
        long long announced;
        std::string status;
    };
    const Case cases[] = {
        {"exactly the cap", 4096, "0"},
        {"one byte over", 4097, "-1"},
        {"a terabyte", 1LL << 40, "-1"},
    };
    for (const auto& c : cases) {
        auto step = client.Step1(p.contentId, c.announced);
        EXPECT_EQ(step.status, c.status) << c.what;
        EXPECT_EQ(step.offset, 0) << c.what;
    }
    // The refused announcement came last: step 2 has nothing to append to, and nothing lands.
    EXPECT_EQ(client.Step2(p.contentId, p.userId, std::string(5000, 'z')).status, "-1");
    EXPECT_TRUE(std::filesystem::is_empty(uploads));
    // Refused announcements leave no record in uploads.tsv either.
    EXPECT_EQ(ReadFile(service.dataDir() / "uploads.tsv").find(p.contentId), std::string::npos);

    // Under the cap, an upload goes through as before.
    EXPECT_EQ(client.UploadAll(p.contentId, p.userId, p.archive, 1), 1);
    EXPECT_TRUE(std::filesystem::exists(uploads / (p.contentId + ".zip")));
}

// Two uploads are cut at 1000 of 5000 bytes under a 100,000-byte cap. The service then restarts on
// the same data directory with a 4096-byte cap, and both parts must be dropped.
TEST(DevServiceUpload, APartHeldUnderALargerCapIsDroppedAfterARestartWithASmallerOne) {
    TempDir dir;
    const auto data = dir / "data";
    const std::string archive = RandomBytes(5000, 3);
    std::string userId;
    std::vector<std::string> ids;
    {
        DevServiceProcess large({"--upload-budget", "1000", "--max-upload-bytes", "100000"}, data);
        ServiceClient client(large);
        userId = client.Register("cap@example.com", "secret99").second;
        for (const char* suffix : {"_A", "_B"}) {
            ids.push_back(userId + suffix);
            ASSERT_EQ(client.Step1(ids.back(), 5000).offset, 0);
            client.Step2(ids.back(), userId, archive);  // cut after 1000 bytes
            ASSERT_TRUE(std::filesystem::exists(data / "uploads" / (ids.back() + ".zip.part")));
        }
    }
    DevServiceProcess small({"--max-upload-bytes", "4096"}, data);
    ServiceClient client(small);
    // The client announces again first; a step 2 without that comes from a client that lost it.
    EXPECT_EQ(client.Step1(ids[0], 5000).status, "-1");
    // This step 2 comes without a fresh step 1, yet the held part is still measured against the
    // new cap.
    EXPECT_EQ(client.Step2(ids[1], userId, archive.substr(1000)).status, "-1");
    for (const auto& id : ids) {
        EXPECT_FALSE(std::filesystem::exists(data / "uploads" / (id + ".zip.part"))) << id;
        EXPECT_EQ(ReadFile(data / "uploads.tsv").find(id), std::string::npos) << id;
    }
}

// A configured refusal status is returned for any step 2, and it neither keeps the bytes posted
// nor drops a part already held.
TEST(DevServiceUpload, RefuseUploadsAnswersEveryArchiveWithItsStatusAndKeepsWhatWasHeld) {
    DevServiceProcess service({"--upload-budget", "1000", "--refuse-uploads", "-7", "--build-delay-ms", "600000"});
    ServiceClient client(service);
    TempDir dir;
    auto p = MakePublisher(client, dir, RandomBytes(5000, 3));
    const long long size = static_cast<long long>(p.archive.size());
    // No step 1 precedes this post, and nothing is kept: the next step 1 reports offset 0.
    auto refused = client.Step2(p.contentId, p.userId, p.archive);
    EXPECT_EQ(refused.status, "-7");
    EXPECT_EQ(refused.offset, 0);
    // Without the refusal the upload goes on from what the service held.
    ASSERT_TRUE(service.SetFaults("refuse-uploads="));
    ASSERT_EQ(client.Step1(p.contentId, size).offset, 0);
    client.Step2(p.contentId, p.userId, p.archive);  // cut after 1000 bytes
    ASSERT_TRUE(service.SetFaults("refuse-uploads=-12"));
    // The 1000 bytes held before the refusal survive it and are still reported.
    EXPECT_EQ(client.Step1(p.contentId, size).offset, 1000);
    EXPECT_EQ(client.Step2(p.contentId, p.userId, p.archive.substr(1000)).status, "-12");
    ASSERT_TRUE(service.SetFaults("refuse-uploads=&upload-budget=0"));
    EXPECT_EQ(client.Step1(p.contentId, size).offset, 1000);
    // With the refusal cleared and the budget lifted, the remaining 4000 bytes complete the
    // upload.
    EXPECT_EQ(client.Step2(p.contentId, p.userId, p.archive.substr(1000)).status, "1");
    // Only a status that is not an acceptance is taken.
    for (const char* bad : {"1", "x", "--7", "-", "1234567890"})
        EXPECT_FALSE(service.SetFaults(std::string("refuse-uploads=") + bad)) << bad;
}

}  // namespace
}  // namespace vell::test
