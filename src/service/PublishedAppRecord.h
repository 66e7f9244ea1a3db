#pragma once
// One app of the service's published-app list, as the list task reads it.
#include <string>

namespace vell {

struct PublishedAppRecord {
    std::string title;  // "{b}" + name + "{/b}"
    std::string pictureName;
    std::string pictureUrl;
    std::string downloadUrl;
    std::string deleteUrl;
    int id = 0;

    // The name without the bold markup.
    std::string Name() const;
};

}  // namespace vell
