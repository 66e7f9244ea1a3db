#pragma once
// The table of contents (NCX) part of reading a book: chapter titles in reading order.
#include <set>
#include <string>
#include <vector>

#include "BookInfo.h"

class TiXmlElement;

namespace vell {

// Every element named `name` reachable from `first` through its chain of next siblings of that
// name and their first children of that name, parent before children, children before the
// parent's next sibling. Walks with a stack of its own, so deep nesting cannot exhaust the
// thread's stack.
void CollectNavPoints(const TiXmlElement* first, const char* name, std::vector<const TiXmlElement*>& out);

// Loads the NCX file and appends one title per kept entry to `info`. Entries whose source is a
// guide reference, or begins with the source of the entry kept last, are left out. 0 when the
// file was loaded and parsed (even without any entry), else -1.
int ReadTableOfContents(const std::string& ncxPath, const std::set<std::string>& guideReferences, BookInfo& info);

}  // namespace vell
