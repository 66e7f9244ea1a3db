#pragma once
// What the fuzz targets share: a scratch root below /tmp that is removed at exit, the check
// that nothing was written outside the folders a target allows, and the check that a tree the
// XML guard let through is no deeper than the guard's limit.
#include <tinyxml.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/FileSystem.h"
#include "platform/Folders.h"
#include "platform/XmlGuard.h"
#include "support/platform/XmlTreeDepth.h"

namespace vell::fuzz {

// "/tmp/vell-fuzz-XXXXXX", made once; $TMPDIR points to its "tmp" folder, so unpack folders
// (the process's own "<program>-<pid>" folder) are made in there.
inline const std::string& ScratchRoot() {
    // Never destroyed, so that the removal at exit still finds the name.
    static const std::string* root = [] {
        char pattern[] = "/tmp/vell-fuzz-XXXXXX";
        const char* made = mkdtemp(pattern);
        if (!made) std::abort();
        std::string tmp = std::string(made) + "/tmp";
        CreateFolders(tmp);
        setenv("TMPDIR", tmp.c_str(), 1);
        return new std::string(made);
    }();
    static const bool removedAtExit = std::atexit([] { RemoveTree(*root); }) == 0;
    (void)removedAtExit;
    return *root;
}

[[noreturn]] inline void Fail(const char* what, const std::string& detail) {
    std::fprintf(stderr, "%s: %s\n", what, detail.c_str());
    std::abort();
}

// The root holds only `allowed` names, and its "tmp" folder at most this process's own
// temporary folder, empty.
inline void CheckNothingEscaped(const std::set<std::string>& allowed) {
    const std::string& root = ScratchRoot();
    for (const auto& name : ListFolder(root)) {
        if (name != "tmp" && !allowed.count(name)) Fail("written outside the book", name);
    }
    const std::string own = ProcessTempFolderPath().filename().string();
    for (const auto& name : ListFolder(root + "/tmp")) {
        if (name != own) Fail("written beside the process's temporary folder", name);
        auto left = ListFolder(root + "/tmp/" + name);
        if (!left.empty()) Fail("left in the process's temporary folder", left[0]);
    }
}

// A tree the guard let through must be within its limit: otherwise the guard and the tree
// parser disagree about the markup, and a deeper text would exhaust the stack.
inline void CheckTreeWithinLimit(const TiXmlDocument& doc, const char* source) {
    if (test::TreeDepth(&doc) > kMaxXmlDepth) Fail("tree deeper than the guard allows", source);
}

}  // namespace vell::fuzz
