/*
 * Tests the service's limits on incoming XML. devservice::CheckXml measures text for size, nesting
 * beyond 256 elements, document type declarations and well-formedness, and ParseOutsideXml passes
 * text to TinyXML only after that check. Tests against a running service send too-deep documents
 * to the sealed /apc.do endpoint, to upload step 1 and inside an app manifest. They check the
 * refusal replies, the log lines, build failures, cleanup of pending.tsv and that the service
 * keeps serving, including after restarts.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <sstream>

#include "ServiceXml.h"
#include "support/devservice/ServiceClient.h"
#include "support/platform/TempDir.h"
#include "support/platform/ZipWriter.h"

namespace vell::test {
namespace {

std::string Repeat(const std::string& piece, size_t times) {
    std::string out;
    // Reserving once avoids repeated growth for large counts such as 300,000 tags.
    out.reserve(piece.size() * times);
    for (size_t i = 0; i < times; ++i) out += piece;
    return out;
}

// depth elements, each inside the one before; between is put after every opening tag.
std::string Nested(size_t depth, const std::string& between = "", bool closed = true) {
    // For example, Nested(2, "x") gives "<a>x<a>x</a></a>" and Nested(2, "", false) gives
    // "<a><a>".
    return Repeat("<a>" + between, depth) + (closed ? Repeat("</a>", depth) : "");
}

TEST(DevServiceXmlCheck, AcceptsOrRefusesAsTheLimitsSay) {
    const std::string limit = "nested deeper than 256 elements";
    // 200 KiB of text pushes later markup past the first piece the checker reads.
    const std::string bigText(200 * 1024, 'x');
    struct Case {
        const char* what;
        std::string text;
        size_t maxBytes;
        std::string problem;  // empty: accepted; otherwise a part of the reason
    };
    // Size cases: "<r>" plus 93 bytes plus "</r>" is exactly 100 bytes and passes, while 94 bytes
    // make 101 and fail. Both entity documents fail on their document type declaration alone.
    const Case cases[] = {
        {"the client's manifest shape",
         "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<Content><Name>\xe6\x98\xa5</Name>"
         "<eBooks><eBook><Name>a</Name></eBook></eBooks></Content>",
         1000, ""},
        {"exactly the deepest nesting", Nested(256), 1 << 20, ""},
        {"one level deeper", Nested(257), 1 << 20, limit},
        {"deep and never closed", Nested(300000, "", false), 1 << 30, limit},
        // What looks like a tag inside these constructs is no element.
        {"tags inside a comment", Nested(256, "<!-- <b><b><b> -->"), 1 << 20, ""},
        {"tags inside CDATA", Nested(256, "<![CDATA[<b><b>]]>"), 1 << 20, ""},
        {"a processing instruction with a '>'", Nested(256, "<?pi a='>' <b>?>"), 1 << 20, ""},
        {"a quoted '>' in attributes, deepest", Repeat("<a x=\">\" y='/>'>", 256) + Repeat("</a>", 256), 1 << 20, ""},
        {"a quoted '>' in attributes, too deep", Repeat("<a x=\">\" y='/>'>", 257) + Repeat("</a>", 257), 1 << 20,
         limit},
        {"tags inside a comment, too deep", Nested(257, "<!-- </a> -->"), 1 << 20, limit},
        {"nesting past the first piece read", "<r>" + bigText + Nested(300) + "</r>", 1 << 20, limit},
        {"a document of several pieces", "<r>" + bigText + "</r>", 1 << 20, ""},
        {"exactly the size limit", "<r>" + std::string(93, 'x') + "</r>", 100, ""},
        {"one byte over the size limit", "<r>" + std::string(94, 'x') + "</r>", 100, "larger than 100 bytes"},
        {"an internal entity", "<!DOCTYPE r [<!ENTITY e \"<a>\">]><r>&e;</r>", 1000, "document type"},
        {"an entity bomb",
         "<!DOCTYPE r [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
         "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">]><r>&c;&c;&c;</r>",
         1000, "document type"},
        {"empty", "", 1000, "not well-formed"},
        {"no element", "text", 1000, "not well-formed"},
        {"unclosed", "<a><b></b>", 1000, "not well-formed"},
        {"mismatched", "<a></b>", 1000, "not well-formed"},
        {"a zero byte", std::string("<a>\0</a>", 8), 1000, "not well-formed"},
        {"two roots", "<a/><b/>", 1000, "not well-formed"},
    };
    for (const auto& c : cases) {
        std::string problem = devservice::CheckXml(c.text, c.maxBytes);
        // An expected problem only needs to appear somewhere in the reason returned.
        if (c.problem.empty()) EXPECT_EQ(problem, "") << c.what;
        else EXPECT_NE(problem.find(c.problem), std::string::npos) << c.what << ": " << problem;
    }
}

TEST(DevServiceXmlCheck, ParsesOnlyWhatPassedTheCheck) {
    TiXmlDocument doc;
    std::string why;
    ASSERT_TRUE(devservice::ParseOutsideXml("<Request><uid>7</uid></Request>", 100, doc, why)) << why;
    EXPECT_EQ(devservice::ChildText(doc.RootElement(), "uid"), "7");
    EXPECT_EQ(devservice::ChildText(doc.RootElement(), "none"), "");

    TiXmlDocument deep;
    // A refused document must leave why set and doc unparsed.
    EXPECT_FALSE(devservice::ParseOutsideXml(Nested(100000), 1 << 20, deep, why));
    EXPECT_NE(why.find("nested deeper"), std::string::npos) << why;
    EXPECT_EQ(deep.RootElement(), nullptr) << "TinyXML must not have seen the text";
}

// Talks to a running service: documents too deep for TinyXML's recursion are refused with the
// usual error reply, and the service answers the next request.
TEST(DevServiceXmlLimits, DeepRequestsAreRefusedAndTheServiceLivesOn) {
    DevServiceProcess service;
    ServiceClient client(service);
    const std::string uid = client.Register("deep@example.com", "secret99").second;
    // A sound request opening; closing it with "</Request>" gives the last, accepted request.
    const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<Request><method>get</method><uid>" + uid +
                             "</uid><isActing>1</isActing>";
    struct Case {
        const char* what;
        std::string document;
    };
    // Request counts as one level, so "257 deep" nests 256 elements inside it. The unclosed case
    // also checks that the depth is refused before well-formedness.
    const Case merchant[] = {
        {"closed, 120,000 deep", head + Nested(120000) + "</Request>"},
        {"never closed, 300,000 deep", head + Nested(300000, "", false)},
        {"257 deep", head + Nested(256) + "</Request>"},
    };
    for (const auto& c : merchant) {
        auto res = client.http().Post("/apc.do", SealWithText("vell2013merchant", c.document),
                                      "application/x-www-form-urlencoded");
        // A missing response would mean the service dropped the connection; its log is shown to
        // explain why.
        ASSERT_TRUE(res) << c.what << "\n" << service.log();
        EXPECT_EQ(res->status, 400) << c.what;
        EXPECT_NE(res->body.find("nested deeper than 256"), std::string::npos) << c.what << ": " << res->body;
    }
    // Upload step 1 answers in its own status format, not with an HTTP error.
    const Case uploadRequests[] = {
        {"closed, 9,000 deep", "<Request>" + Nested(9000) + "</Request>"},
        {"never closed, 21,000 deep", "<Request>" + Nested(21000, "", false)},
    };
    for (const auto& c : uploadRequests) {
        auto step = client.PostUpload("/uploadEbooksZip.do?ver=0.1.0&style=1", c.document);
        EXPECT_EQ(step.status, "-1") << c.what << "\n" << service.log();
        EXPECT_EQ(step.offset, 0) << c.what;
    }
    // The second argument is the number of times the line must appear, here once for each upload
    // refusal.
    EXPECT_TRUE(service.WaitForLog("request document nested deeper than 256", 2)) << service.log();
    // Still serving, and a sound request is still understood.
    auto res = client.http().Post("/apc.do", SealWithText("vell2013merchant", head + "</Request>"),
                                  "application/x-www-form-urlencoded");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
}

// An app whose manifest nests depth elements deep inside Content.
std::string DeepApp(const TempDir& dir, const std::string& contentId, size_t depth) {
    // The manifest is sealed with the ContentId and stored as ebooks.xml. It is too deep only
    // inside Content, so the upload is accepted and the depth shows up at build time.
    std::string manifest = "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<Content><Name>Deep</Name><ContentId>" +
                           contentId + "</ContentId>" + Nested(depth) + "</Content>\n";
    auto path = dir / (contentId + ".zip");
    WriteZip(path, {{"ebooks.xml", SealWithText(contentId, manifest)}});
    return ReadFile(path);
}

std::string GoodApp(const TempDir& dir, const std::string& contentId) {
    AppSpec spec;
    spec.contentId = contentId;
    WriteAppArchive(dir / (contentId + ".zip"), spec);
    return ReadFile(dir / (contentId + ".zip"));
}

// A plain substring search through the whole file.
bool Listed(const std::filesystem::path& dataDir, const std::string& file, const std::string& contentId) {
    return ReadFile(dataDir / file).find(contentId) != std::string::npos;
}

TEST(DevServiceXmlLimits, ADeepManifestFailsItsBuildAndLaterBuildsStillWork) {
    // A zero build delay starts each build as soon as its upload is accepted.
    DevServiceProcess service({"--build-delay-ms", "0"});
    ServiceClient client(service);
    TempDir dir;
    const std::string uid = client.Register("manifest@example.com", "secret99").second;
    const std::string deepId = uid + "_00000000000000000000000000000001";
    const std::string goodId = uid + "_00000000000000000000000000000002";

    ASSERT_EQ(client.UploadAll(deepId, uid, DeepApp(dir, deepId, 300000), 1), 1);
    ASSERT_TRUE(service.WaitForLog("build of " + deepId + " failed")) << service.log();
    EXPECT_TRUE(service.WaitForLog("nested deeper than 256")) << service.log();
    // A failed build is removed from pending.tsv and its uploaded archive is deleted.
    EXPECT_FALSE(Listed(service.dataDir(), "pending.tsv", deepId));
    EXPECT_FALSE(std::filesystem::exists(service.dataDir() / "uploads" / (deepId + ".zip")));

    // The worker that failed builds the next app.
    ASSERT_EQ(client.UploadAll(goodId, uid, GoodApp(dir, goodId), 1), 1);
    std::string list = client.WaitForList(uid, -1);
    EXPECT_NE(list.find("<appInfo"), std::string::npos) << service.log();
    // The list holds the good app but nothing from the failed one.
    EXPECT_EQ(list.find("Deep"), std::string::npos) << list;
}

// Every pending build is made due at once, so that the next start builds it first thing.
void MakePendingBuildsDue(const std::filesystem::path& dataDir) {
    // Replaces the last tab-separated field of each line with 0; for example "a\tb\t600" becomes
    // "a\tb\t0". A line with no tab becomes just "0", because rfind gives npos and npos + 1 wraps
    // to 0.
    std::istringstream in(ReadFile(dataDir / "pending.tsv"));
    std::string out, line;
    while (std::getline(in, line))
        if (!line.empty()) out += line.substr(0, line.rfind('\t') + 1) + "0\n";
    WriteFile(dataDir / "pending.tsv", out);
}

TEST(DevServiceXmlLimits, ADeepPendingBuildFailsOnceAtRestartAndLaterStartsWork) {
    // The long delay keeps the uploaded build pending until the service stops.
    DevServiceProcess service({"--build-delay-ms", "600000"});
    TempDir dir;
    std::string uid, contentId;
    {
        ServiceClient client(service);
        uid = client.Register("restart@example.com", "secret99").second;
        contentId = uid + "_00000000000000000000000000000003";
        ASSERT_EQ(client.UploadAll(contentId, uid, DeepApp(dir, contentId, 300000), 1), 1);
    }
    service.Stop();
    ASSERT_TRUE(Listed(service.dataDir(), "pending.tsv", contentId));
    MakePendingBuildsDue(service.dataDir());

    // The restart finds the due build, runs it first and fails it, and must still answer logins
    // afterwards.
    service.Restart();
    ASSERT_TRUE(service.WaitForLog("build of " + contentId + " failed")) << service.log();
    EXPECT_FALSE(Listed(service.dataDir(), "pending.tsv", contentId));
    {
        ServiceClient client(service);
        EXPECT_EQ(client.Login("restart@example.com", "secret99").first, "0") << service.log();
    }
    service.Restart();
    ServiceClient client(service);
    EXPECT_EQ(client.Login("restart@example.com", "secret99").first, "0") << service.log();
    // Given up once, not tried again at every start.
    service.Stop();
    // A normal exit rather than a signal shows the process survived the failed build.
    EXPECT_TRUE(WIFEXITED(service.lastExitStatus()));
    EXPECT_TRUE(service.WaitForLog("build of " + contentId + " failed", 1));
    // The failure line appears once across both starts: the second start did not retry the build,
    // and the zero wait makes the check return at once.
    EXPECT_FALSE(service.WaitForLog("build of " + contentId + " failed", 2, std::chrono::milliseconds(0)));
}

}  // namespace
}  // namespace vell::test
