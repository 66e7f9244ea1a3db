/*
 * Fills an AppRecord from one row of the local store's app table by column index; a row shorter
 * than the table's column count is rejected and leaves the record untouched.
 */
#include "AppRecord.h"

#include "store/LocalDatabase.h"

namespace vell {

bool AppRecord::FromRow(const std::vector<std::string>& row, AppRecord& r) {
    if (row.size() < kAppColumnCount) return false;
    r.id = row[kAppRowId];
    r.contentId = row[kAppContentId];
    r.name = row[kAppName];
    r.price = row[kAppPrice];
    r.presentationNum = row[kAppPresentationNum];
    r.picture = row[kAppPicture];
    r.path = row[kAppPath];
    r.contentKey = row[kAppContentKey];
    r.userId = row[kAppUserId];
    return true;
}

}  // namespace vell
