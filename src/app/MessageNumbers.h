#pragma once
// The program's own window messages. All are posted, never sent.
#include "platform/WinTypes.h"

namespace vell {

enum : UINT {
    WM_DOWNLOAD_DONE = WM_USER + 100,
    WM_UPLOAD_DONE = WM_USER + 101,
    WM_TRANSFER_PROGRESS = WM_USER + 102,
    WM_APPLIST_DONE = WM_USER + 103,
    WM_APPLIST_ITEM = WM_USER + 104,
    WM_REGISTER_DONE = WM_USER + 105,
    WM_LOGIN_DONE = WM_USER + 106,
    WM_DELETE_DONE = WM_USER + 107,
    WM_LOCK_DONE = WM_USER + 108,
    WM_UPDATE_CHECKED = WM_USER + 109,
    WM_BOOKINFO_DONE = WM_USER + 110,
    WM_PICTURE_DONE = WM_USER + 113,
    WM_UPLOAD_RETRY = WM_USER + 114,
    WM_ACCOUNT_DONE = WM_USER + 116,
    WM_CHILD_CLOSED = WM_USER + 117,
    // Later additions stand apart from the table above, which keeps its numbers and gaps.
    // Books handed over by a later start wait in the single-instance inbox.
    WM_BOOKS_HANDED_OVER = WM_USER + 200,
    // The publisher clicked a desktop notice of the program.
    WM_NOTICE_CLICKED = WM_USER + 201,
    // How far along a task over several books is, for its progress window: wParam the book
    // under way (from 1), lParam the number of books of the run.
    WM_BOOK_COUNT = WM_USER + 202,
};

// "WM_LOCK_DONE" for WM_LOCK_DONE; nullptr for a number that is not one of the program's.
const char* ProgramMessageName(UINT message);

}  // namespace vell
