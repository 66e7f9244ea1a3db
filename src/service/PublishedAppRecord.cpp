/*
 * Recovers the plain app name by dropping a leading "{b}" and a trailing "{/b}", each only when
 * present.
 */
#include "PublishedAppRecord.h"

namespace vell {

std::string PublishedAppRecord::Name() const {
    std::string name = title;
    if (name.rfind("{b}", 0) == 0) name.erase(0, 3);
    if (name.size() >= 4 && name.compare(name.size() - 4, 4, "{/b}") == 0) name.erase(name.size() - 4);
    return name;
}

}  // namespace vell
