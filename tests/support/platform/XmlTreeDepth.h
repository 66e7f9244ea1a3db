#pragma once
// Element depth of a parsed TinyXML tree, walked with a stack of its own so that a deep tree
// cannot exhaust the call stack. Shared by the XML tests and the fuzz targets.
#include <tinyxml.h>

#include <algorithm>
#include <utility>
#include <vector>

namespace vell::test {

inline int TreeDepth(const TiXmlNode* top) {
    int deepest = 0;
    std::vector<std::pair<const TiXmlNode*, int>> pending{{top, 0}};
    while (!pending.empty()) {
        auto [node, depth] = pending.back();
        pending.pop_back();
        for (const TiXmlNode* c = node->FirstChild(); c; c = c->NextSibling()) {
            if (!c->ToElement()) continue;
            deepest = std::max(deepest, depth + 1);
            pending.emplace_back(c, depth + 1);
        }
    }
    return deepest;
}

}  // namespace vell::test
