#pragma once
// Private to CEditUI's own files (CEditUI.cpp, CEditUIPaint.cpp): what both the editing and the
// drawing need to agree on.
#include "platform/Utf8.h"

#include <cstddef>
#include <string>
#include <vector>

namespace vell::edit {

// Byte offsets of every character start, plus the end. Caret and selection are indexes into it.
inline std::vector<std::size_t> CharOffsets(const std::string& s) {
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < s.size(); ++i)
        if (!utf8::IsContinuation(static_cast<unsigned char>(s[i]))) offsets.push_back(i);
    offsets.push_back(s.size());
    return offsets;
}

// Room kept at the right of a multi-line field's text for its scroll thumb.
constexpr int kThumbRoom = 6;

}  // namespace vell::edit
