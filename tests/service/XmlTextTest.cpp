/*
 * Checks the XmlText helpers against server replies: Parse fills a TinyXML document or refuses the
 * text with a reason, Path reads an element's text through a chain of names, and ExactTextsFrom
 * reads the texts after the status element with blanks and line breaks kept. The tables build
 * replies with Repeat and Reply and run every row through the same calls, so a new case needs only
 * a row. The reply-file readers of NetTransport and CThreadLoadPublishedApp are run on deep files,
 * and a final test checks that exact reading leaves TinyXML's process-wide whitespace setting as
 * it found it.
 */
#include "service/XmlText.h"

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <optional>
#include <string>
#include <vector>

#include "service/CThreadLoadPublishedApp.h"
#include "service/NetTransport.h"
#include "support/platform/TempDir.h"

using namespace vell;
using namespace vell::test;

namespace {

// Builds deep nesting and long runs. Reserving piece.size() * times up front lets the loop append
// without regrowing the string; for "<a>" times 60,000 that is 3 * 60000 = 180,000 bytes.
std::string Repeat(const std::string& piece, int times) {
    std::string out;
    out.reserve(piece.size() * static_cast<std::size_t>(times));
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

// Wraps the content in an XML declaration and a Response root, so Path(&doc, "Response", "status")
// can find a status element placed in it.
std::string Reply(const std::string& inside) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Response>" + inside + "</Response>";
}

}  // namespace

TEST(XmlTextParse, RepliesAcceptedAndRefused) {
    struct Case {
        const char* name;
        std::string text;
        bool parses;
        const char* whyHas;  // part of the reason when refused
        std::string status;  // Response/status when parsed; "-" when missing
    };
    // The depth rows sit on either side of the limit: 255 nested elements under Response parse,
    // while 60,000 nested elements or 500,000 unclosed ones must fail with "deeper than 256". The
    // size row is kMaxReplyXmlBytes blanks plus the root tags, so it is longer than the cap by the
    // length of those tags.
    const std::vector<Case> cases = {
        {"status reply", Reply("<status>0</status><userid>42</userid>"), true, "", "0"},
        {"status with blanks, condensed as TinyXML reads", Reply("<status> 0 </status>"), true, "", "0"},
        {"status in a section", Reply("<status><![CDATA[1]]></status>"), true, "", "1"},
        {"status missing", Reply("<userid>1</userid>"), true, "", "-"},
        {"Chinese text", Reply("<status>\xE4\xB8\xAD</status>"), true, "", "\xE4\xB8\xAD"},
        {"deep but within the limit", Reply(Repeat("<a>", 255) + Repeat("</a>", 255) + "<status>0</status>"), true, "",
         "0"},
        {"60,000 nested elements", Reply(Repeat("<a>", 60000) + Repeat("</a>", 60000)), false, "deeper than 256", ""},
        {"endless opening tags", "<Response>" + Repeat("<a>", 500000), false, "deeper than 256", ""},
        {"lead bytes taking closing tags", Reply(Repeat("<a>\xE4</a>", 60000)), false, "lead byte", ""},
        {"entity expansion",
         "<!DOCTYPE Response [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;\">]>" +
             Reply("<status>&b;</status>"),
         false, "entity", ""},
        {"not XML", "<html><body>502 Bad Gateway", false, "not well-formed", ""},
        {"empty", "", false, "not well-formed", ""},
        {"larger than any reply", "<Response>" + std::string(kMaxReplyXmlBytes, ' ') + "</Response>", false,
         "more than", ""},
    };
    for (const auto& c : cases) {
        TiXmlDocument doc;
        std::string why;
        // ASSERT stops at the first row whose outcome is wrong, because the checks below would
        // then read a document in an unexpected state.
        ASSERT_EQ(XmlText::Parse(doc, c.text, &why), c.parses) << c.name << ": " << why;
        if (c.parses) {
            // value_or("-") turns a missing status into "-", which is what the "status missing"
            // row expects.
            EXPECT_EQ(XmlText::Path(&doc, "Response", "status").value_or("-"), c.status) << c.name;
        } else {
            // Only a part of the reason is matched, so the exact wording of the refusal can change
            // without breaking the table.
            EXPECT_NE(why.find(c.whyHas), std::string::npos) << c.name << ": " << why;
            // A refused parse must leave nothing readable in doc: Path finds no status in it.
            EXPECT_FALSE(XmlText::Path(&doc, "Response", "status")) << c.name;
        }
    }
}

// The readers of reply files refuse a hostile file instead of crashing on it.
TEST(XmlTextParse, ReplyFilesNestedTooDeep) {
    TempDir dir;
    const std::string deep = Repeat("<a>", 60000) + Repeat("</a>", 60000);
    // The well-formed StatusCode and Offset come after the deep run, so a false result shows that
    // the whole file was refused, not that those fields were missing.
    WriteFile(dir / "upload.xml",
              "<Response><Payload>" + deep + "<StatusCode>1</StatusCode><Offset>5</Offset></Payload></Response>");
    WriteFile(dir / "list.xml", "<Response><AppList><appInfo id=\"9\">" + deep + "</appInfo></AppList></Response>");
    // The sentinel shows that a refused file leaves the caller's status as it was.
    std::string status = "unchanged";
    std::int64_t offset = -7;
    EXPECT_FALSE(NetTransport::ReadUploadResponse(dir / "upload.xml", status, offset));
    EXPECT_EQ(status, "unchanged");
    // -1 is what NewestId gives for the refused list.
    EXPECT_EQ(CThreadLoadPublishedApp::NewestId(dir / "list.xml"), -1);

    // Rewriting the same path with a shallow list shows that the reader still works afterwards; 12
    // is both the last and the larger of the two ids.
    WriteFile(dir / "list.xml", "<Response><AppList><appInfo id=\"9\"/><appInfo id=\"12\"/></AppList></Response>");
    EXPECT_EQ(CThreadLoadPublishedApp::NewestId(dir / "list.xml"), 12);
}

TEST(XmlTextExact, TextsAsTheServiceWroteThem) {
    using Texts = std::optional<std::vector<std::string>>;
    struct Case {
        const char* name;
        std::string text;
        Texts texts;
    };
    // Each expected vector is the status text followed by the direct text of each later sibling,
    // whatever its name. An element whose content starts with a child element, or with a comment,
    // gives "". Only text before a comment is kept, so "x<!--c-->y" gives "x". nullopt covers a
    // missing status, a status below another element, another root, malformed text and nesting too
    // deep.
    const std::vector<Case> cases = {
        {"blanks kept", Reply("<status>2</status><isActing> 0</isActing><PARTNER> 2088 </PARTNER>"),
         Texts({{"2", " 0", " 2088 "}})},
        {"line breaks of a key kept",
         Reply("<status>2</status><RSA_PRIVATE>-----BEGIN-----\nMIIB&#x0A;abc\r\n-----END-----\n</RSA_PRIVATE>"),
         Texts({{"2", "-----BEGIN-----\nMIIB\nabc\n-----END-----\n"}})},
        {"blank-only value kept", Reply("<status>2</status><SELLER>   </SELLER>"), Texts({{"2", "   "}})},
        {"references and sections", Reply("<status>1</status><v>a&amp;b<![CDATA[ <c> ]]>&#x4e2d;</v>"),
         Texts({{"1", "a&b <c> \xE4\xB8\xAD"}})},
        {"elements before status skipped", Reply("<x>no</x><status>1</status><v>y</v>"), Texts({{"1", "y"}})},
        {"any name after status", Reply("<status>1</status><a>x</a><b/><status>z</status>"),
         Texts({{"1", "x", "", "z"}})},
        {"content that starts with an element", Reply("<status>1</status><v><w>x</w>tail</v>"), Texts({{"1", ""}})},
        {"text before a comment", Reply("<status>1</status><v>x<!--c-->y</v><w><!--c-->y</w>"),
         Texts({{"1", "x", ""}})},
        {"texts of grandchildren not taken", Reply("<status>1<s>deep</s></status>"), Texts({{"1"}})},
        {"no status", Reply("<v>1</v>"), std::nullopt},
        {"status below another element", Reply("<v><status>1</status></v>"), std::nullopt},
        {"other root", "<Request><status>1</status></Request>", std::nullopt},
        {"not well-formed", "<Response><status>1</Response>", std::nullopt},
        {"nested too deep", Reply("<status>1</status>" + Repeat("<a>", 60000) + Repeat("</a>", 60000)), std::nullopt},
    };
    // EXPECT rather than ASSERT, so every failing row is reported in one run.
    for (const auto& c : cases) {
        EXPECT_EQ(XmlText::ExactTextsFrom(c.text, "Response", "status"), c.texts) << c.name;
    }
}

// The exact reading leaves TinyXML's process-wide setting alone: other threads parse books and
// replies at the same time and expect it as it was.
TEST(XmlTextExact, LeavesTheTreeParserCondensing) {
    const std::string text = Reply("<status>2</status><PARTNER> 2088 </PARTNER>");
    // Condensing must be on before the call; otherwise the check after it would prove nothing.
    ASSERT_TRUE(TiXmlBase::IsWhiteSpaceCondensed());
    auto exact = XmlText::ExactTextsFrom(text, "Response", "status");
    ASSERT_TRUE(exact);
    EXPECT_EQ(exact->at(1), " 2088 ");
    // The exact reading kept " 2088 " above, yet condensing is still on afterwards.
    EXPECT_TRUE(TiXmlBase::IsWhiteSpaceCondensed());
    TiXmlDocument doc;
    ASSERT_TRUE(XmlText::Parse(doc, text));
    // The tree parser still condenses the same value to "2088", which shows the setting was
    // restored and not merely left unread.
    EXPECT_EQ(XmlText::Path(&doc, "Response", "PARTNER"), "2088");
}
