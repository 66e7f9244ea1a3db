#pragma once
// Loading the XML files of a book with TinyXML, with the guards that outside files need, and
// turning their texts into UTF-8.
#include <cstddef>
#include <string>
#include <string_view>

class TiXmlDocument;

namespace vell {

// Larger XML files are refused: a book's package and contents files are far smaller, and the
// parsed tree of a huge file would cost many times its size in memory.
constexpr std::size_t kMaxXmlFileBytes = 4u << 20;

// Loads and parses a file with TinyXML (encoding detected by the parser), after the file's text
// passed the XML guard (size, depth, well-formedness). False when the file cannot be read, is
// refused by the guard or does not parse; `why` then says what was wrong when it is given.
bool LoadXmlFile(TiXmlDocument& doc, const std::string& path, std::string* why = nullptr);

// Saves with TinyXML's own writer through a temporary file beside `path` that is renamed into
// place, so that a failed save never leaves a half-written document.
bool SaveXmlFile(TiXmlDocument& doc, const std::string& path);

// Runs of blanks (space, tab, line breaks) as one space, none at either end.
std::string CollapseBlanks(std::string_view text);

// The encoding named by the XML declaration that is the document's first node; empty when the
// first node is no declaration or names none.
std::string DeclaredEncoding(const TiXmlDocument& doc);

// A text as the parser handed it out, in UTF-8. Documents that declare no encoding, or UTF-8,
// are UTF-8 already; any other declared encoding is decoded with iconv, an encoding iconv does
// not know as code page 936. Bytes that do not decode are kept as they are.
std::string XmlTextToUtf8(const char* text, const std::string& declaredEncoding);

}  // namespace vell
