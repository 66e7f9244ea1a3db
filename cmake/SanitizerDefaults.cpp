// Default suppressions compiled into every program of a sanitizer build, so tests, scripts and
// hand runs all use them without environment variables. Only system libraries belong here,
// each with why; never our own code.

// libdbus (opened by SDL and the file dialog's portal check) keeps a buffer for the process's
// lifetime and never frees it at exit.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

// cpp-httplib (the loopback peers of the tests): its server workers share a set built on first
// use inside the library, behind the compiler's guard for statics. The guard is checked inline
// in code TSan does not see, so the first fill by one worker and later lookups by another are
// reported as a race although the guard orders them. Accesses the library makes itself are
// ignored; our handlers it calls are still checked.
extern "C" const char* __tsan_default_suppressions() { return "called_from_lib:libcpp-httplib.so.0.11\n"; }
