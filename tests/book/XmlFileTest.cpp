/*
 * Tests LoadXmlFile: each case writes bytes to a file in a temporary folder, loads it into a
 * TinyXML document with a reason string, and checks whether it loads. Accepted files are checked
 * for nesting depth against kMaxXmlDepth, for the decoded text and for the document's name.
 * Refused files are checked for a non-empty reason. Files whose nesting is hidden inside comments,
 * sections, quoted values, instructions or entity values must be refused too, and ReadRootfilePath
 * must then return -1 for the same container file.
 */
#include "book/XmlFile.h"

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <string>
#include <utility>
#include <vector>

#include "book/EpubContainer.h"
#include "platform/XmlGuard.h"
#include "support/platform/TempDir.h"
#include "support/platform/XmlTreeDepth.h"

using namespace vell;
using namespace vell::test;

namespace {

// Builds nested markup: Repeat("<a>", 3) gives "<a><a><a>". A count of zero or less gives an empty
// string.
std::string Repeat(const std::string& piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

}  // namespace

// Whatever the levels are made of, the file loads at the limit with the tree TinyXML builds
// exactly as deep as the guard counted, and is refused one level deeper.
TEST(LoadXmlFile, TreeAsDeepAsTheGuardCounted) {
    // A file is prefix, then open repeated depth times, then close repeated depth times. At depth
    // 2 the plain case is the declaration followed by "<a><a></a></a>".
    struct Case {
        const char* name;
        std::string prefix, open, close;
    };
    const std::vector<Case> cases = {
        {"plain elements", "<?xml version=\"1.0\" encoding=\"utf-8\"?>", "<a>", "</a>"},
        {"comments holding tags", "", "<a><!-- </a> <b> -->", "</a>"},
        {"sections holding tags", "", "<a><![CDATA[</a><b>]]>", "</a>"},
        {"attributes holding '>'", "", "<a x=\"/>\" y='&gt;'>", "</a>"},
        {"processing instructions", "", "<a><?p x?>", "</a>"},
        {"external document type", "<!DOCTYPE a SYSTEM \"a.dtd\">", "<a>", "</a>"},
        {"GBK text before each level", "<?xml version=\"1.0\" encoding=\"GBK\"?>", "<a>\xB5\xDA", "</a>"},
        {"UTF-8 text before each level", "\xEF\xBB\xBF", "<a>\xE4\xB8\xAD", "</a>"},
    };
    for (const auto& c : cases) {
        // Both sides of the limit are pinned: exactly kMaxXmlDepth must load and one more level
        // must not.
        for (int depth : {kMaxXmlDepth, kMaxXmlDepth + 1}) {
            TempDir dir;
            WriteFile(dir / "f.xml", c.prefix + Repeat(c.open, depth) + Repeat(c.close, depth));
            TiXmlDocument doc;
            std::string why;
            bool loaded = LoadXmlFile(doc, (dir / "f.xml").string(), &why);
            // Tags inside comments, CDATA and quoted attribute values must not count as levels,
            // and they must not hide levels, so TreeDepth on the built tree must match the guard's
            // count exactly.
            if (depth == kMaxXmlDepth) {
                EXPECT_TRUE(loaded) << c.name << ": " << why;
                EXPECT_EQ(TreeDepth(&doc), kMaxXmlDepth) << c.name;
            } else {
                // The expected reason names 256, so changing kMaxXmlDepth also means changing this
                // string.
                EXPECT_FALSE(loaded) << c.name;
                EXPECT_NE(why.find("deeper than 256"), std::string::npos) << c.name << ": " << why;
            }
        }
    }
}

// Files that TinyXML alone would have parsed hundreds of thousands of levels deep (or read
// with markup the guard never saw) are refused before it sees them.
TEST(LoadXmlFile, RefusesWhatTheTreeReaderWouldNestThrough) {
    // 200000 opening tags, far beyond the limit, placed where only a reader that tracks quotes,
    // instructions, entity values and multi-byte sequences sees them for what they are.
    const std::string deep = Repeat("<rootfiles>", 200000);
    struct Case {
        const char* name;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"processing instruction with a quoted '>'",
         "<container><?p x=\">\"" + deep + "?><rootfiles><rootfile full-path=\"a.opf\"/></rootfiles></container>"},
        {"entity value holding elements",
         "<!DOCTYPE container [<!ENTITY e \"y\"><!ENTITY f \"" + deep + "\">]><container/>"},
        {"lead bytes taking closing tags",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?><container>" + Repeat("<a>\xE4</a>", 100000) + "</container>"},
        {"declaration-like instruction", "<?xml-stylesheet href=\"x>\"?>" + deep},
        {"unclosed elements", "<container>" + deep},
    };
    for (const auto& c : cases) {
        TempDir dir;
        // The file is written where a book's container file lives, so ReadRootfilePath, given only
        // the folder, reads the same bytes and must fail as well.
        WriteFile(dir / "META-INF/container.xml", c.text);
        TiXmlDocument doc;
        std::string why;
        EXPECT_FALSE(LoadXmlFile(doc, (dir / "META-INF/container.xml").string(), &why)) << c.name;
        // No refusal may be silent; every one must explain itself.
        EXPECT_FALSE(why.empty()) << c.name;
        std::string rootfile;
        EXPECT_EQ(ReadRootfilePath(dir.path().string(), rootfile), -1) << c.name;
    }
}

TEST(LoadXmlFile, FilesAsTheFileLoaderReadsThem) {
    struct Case {
        const char* name;
        std::string bytes;
        bool loads;
        std::string title;  // text of the root's first child, when it loads
    };
    // The expected titles encode the loader's reading rules. CR LF and a lone CR each reach the
    // text as a single space. Reading stops at the first NUL byte. GBK bytes stay as they are. A
    // bare '&' makes the file fail.
    const std::vector<Case> cases = {
        {"usual", "<?xml version=\"1.0\"?><p><t>A &amp; B</t></p>", true, "A & B"},
        {"line ends of every kind", "<p>\r\n<t>a\r\nb\rc</t>\r\n</p>\r\n", true, "a b c"},
        {"bytes after a NUL ignored", std::string("<p><t>x</t></p>") + '\0' + "<<garbage", true, "x"},
        {"byte order mark", "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?><p><t>\xE4\xB8\xAD</t></p>", true,
         "\xE4\xB8\xAD"},
        {"blanks before the declaration", "\n <?xml version=\"1.0\"?><p><t>x</t></p>", true, "x"},
        {"GBK bytes", "<?xml version=\"1.0\" encoding=\"GBK\"?><p><t>\xB5\xDA\xD2\xBB</t></p>", true,
         "\xB5\xDA\xD2\xBB"},
        {"empty file", "", false, ""},
        {"not well-formed", "<p><t>x</p>", false, ""},
        {"bare ampersand", "<p><t>Tom & Jerry</t></p>", false, ""},
    };
    for (const auto& c : cases) {
        TempDir dir;
        WriteFile(dir / "f.xml", c.bytes);
        TiXmlDocument doc;
        std::string why;
        // ASSERT stops the whole test, so a wrong load result is never followed by reading a tree
        // that was not built.
        ASSERT_EQ(LoadXmlFile(doc, (dir / "f.xml").string(), &why), c.loads) << c.name << ": " << why;
        if (!c.loads) continue;
        // Either the root or its first child may be missing, and both are guarded before GetText
        // is called.
        const TiXmlElement* t = doc.RootElement() ? doc.RootElement()->FirstChildElement() : nullptr;
        ASSERT_TRUE(t && t->GetText()) << c.name;
        EXPECT_EQ(std::string(t->GetText()), c.title) << c.name;
        // The document keeps the file's name, so that saving it without a name rewrites the file.
        EXPECT_EQ(std::string(doc.Value()), (dir / "f.xml").string()) << c.name;
    }
}

TEST(LoadXmlFile, FilesThatCannotBeRead) {
    TempDir dir;
    // The body alone is kMaxXmlFileBytes, so with "<a>" and "</a>" the file is 7 bytes over the
    // limit.
    WriteFile(dir / "large.xml", "<a>" + std::string(kMaxXmlFileBytes, 'x') + "</a>");
    // Writing a file inside folder creates folder, so the case below passes a directory as the
    // path.
    WriteFile(dir / "folder/x", "");
    struct Case {
        const char* name;
        std::string path;
    } cases[] = {
        {"missing", (dir / "missing.xml").string()},
        {"a folder", (dir / "folder").string()},
        {"larger than any book's XML", (dir / "large.xml").string()},
    };
    for (const auto& c : cases) {
        TiXmlDocument doc;
        std::string why;
        EXPECT_FALSE(LoadXmlFile(doc, c.path, &why)) << c.name;
        EXPECT_FALSE(why.empty()) << c.name;
    }
}
