#pragma once
// One unpublished app as the upper list holds it: the nine columns of its row in the local
// store, in table order.
#include <string>
#include <vector>

namespace vell {

struct AppRecord {
    std::string id;  // decimal
    std::string contentId;
    std::string name;
    std::string price;
    std::string presentationNum;
    std::string picture;
    std::string path;
    std::string contentKey;
    std::string userId;

    // From a row of nine texts; false when the row is short.
    static bool FromRow(const std::vector<std::string>& row, AppRecord& record);
};

}  // namespace vell
