#pragma once
// Hrefs are URLs: before one names a file of the book it is percent-decoded, its fragment is
// split off and it is resolved against the folder of the document that holds it. Paths inside
// a book are relative to the unpack folder, "/"-separated and without "." or ".." steps.
#include <optional>
#include <string>
#include <string_view>

namespace vell {

// "%20" and the like decoded to their bytes; a "%" not followed by two hexadecimal digits is
// kept as it stands.
std::string PercentDecode(std::string_view text);

struct ResolvedHref {
    std::string path;      // inside the book; empty for a same-document reference ("#id")
    std::string fragment;  // decoded, without the '#'; empty when there is none
};

// Resolves `href`, found in the document at `documentPath` (a path inside the book), to a path
// inside the book. Nothing when the href is absolute (a scheme such as "http:" or a leading
// "/"), or leaves the book. "\" separates like "/". A bare "#id" keeps the empty path.
std::optional<ResolvedHref> ResolveHref(std::string_view documentPath, std::string_view href);

// The folder part of a path inside the book, with its trailing "/" ("" at the top).
std::string FolderOf(std::string_view path);

// The href that names `target` (a path inside the book) from the document at `documentPath`,
// with characters that may not stand bare in a URL percent-encoded; the inverse of ResolveHref.
std::string RelativeHref(std::string_view documentPath, std::string_view target);

}  // namespace vell
