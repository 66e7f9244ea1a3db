/*
 * Wraps libcurl's global init and cleanup behind one process-wide mutex; each successful Acquire
 * is paired with one Release.
 */
#include "CurlGlobal.h"

#include <curl/curl.h>

#include <mutex>

namespace vell {

namespace {
std::mutex& GlobalLock() {
    static std::mutex lock;
    return lock;
}
}  // namespace

bool CurlGlobal::Acquire() {
    std::lock_guard guard(GlobalLock());
    return curl_global_init(CURL_GLOBAL_ALL) == CURLE_OK;
}

void CurlGlobal::Release() {
    std::lock_guard guard(GlobalLock());
    curl_global_cleanup();
}

}  // namespace vell
