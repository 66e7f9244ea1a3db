/*
 * Turns one of the program's own message numbers into the name of its enumerator, as static text,
 * and gives nullptr for any other number, so a caller can tell program messages from all the rest.
 */
#include "MessageNumbers.h"

namespace vell {

const char* ProgramMessageName(UINT message) {
    switch (message) {
    case WM_DOWNLOAD_DONE: return "WM_DOWNLOAD_DONE";
    case WM_UPLOAD_DONE: return "WM_UPLOAD_DONE";
    case WM_TRANSFER_PROGRESS: return "WM_TRANSFER_PROGRESS";
    case WM_APPLIST_DONE: return "WM_APPLIST_DONE";
    case WM_APPLIST_ITEM: return "WM_APPLIST_ITEM";
    case WM_REGISTER_DONE: return "WM_REGISTER_DONE";
    case WM_LOGIN_DONE: return "WM_LOGIN_DONE";
    case WM_DELETE_DONE: return "WM_DELETE_DONE";
    case WM_LOCK_DONE: return "WM_LOCK_DONE";
    case WM_UPDATE_CHECKED: return "WM_UPDATE_CHECKED";
    case WM_BOOKINFO_DONE: return "WM_BOOKINFO_DONE";
    case WM_PICTURE_DONE: return "WM_PICTURE_DONE";
    case WM_UPLOAD_RETRY: return "WM_UPLOAD_RETRY";
    case WM_ACCOUNT_DONE: return "WM_ACCOUNT_DONE";
    case WM_CHILD_CLOSED: return "WM_CHILD_CLOSED";
    case WM_BOOKS_HANDED_OVER: return "WM_BOOKS_HANDED_OVER";
    case WM_NOTICE_CLICKED: return "WM_NOTICE_CLICKED";
    case WM_BOOK_COUNT: return "WM_BOOK_COUNT";
    // The gaps in the table (WM_USER + 111, 112 and 115) and every number from WM_USER + 118 to
    // WM_USER + 199 land here too.
    default: return nullptr;
    }
}

}  // namespace vell
