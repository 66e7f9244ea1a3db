#pragma once
// libcurl's process-wide set-up. Every CurlRequest (the handle of a transport or of the
// merchant task) takes one reference when made and gives it back when destroyed; libcurl
// counts the calls but does not make them thread-safe, so one lock serialises them for the
// whole process.

namespace vell {

class CurlGlobal {
public:
    // curl_global_init(CURL_GLOBAL_ALL) under the lock; true when it succeeded.
    static bool Acquire();
    // curl_global_cleanup() under the lock.
    static void Release();
};

}  // namespace vell
