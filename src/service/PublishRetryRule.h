#pragma once
// What the end of one publishing attempt means for the next. The main window and the command
// line repeat attempts by the same rule, so an app that one of them gives up on is given up by
// the other too, after the same pause between attempts.
#include <string>

#include "PublishPackage.h"

namespace vell {

class PublishRetryRule {
public:
    // Between an attempt that is to be repeated and the next one.
    static constexpr unsigned kPauseMs = 1000;
    // Shown, or printed, when the archive could not be packed.
    static constexpr const char* kPackFailedMessage = "应用程序打包失败，请检查磁盘空间后重新发布！";

    enum class Verdict {
        Published,        // the service accepted the app
        RetryAfterPause,  // the same app goes again after kPauseMs
        StopPackFailed,   // nothing was sent: another attempt would fail the same way
        StopRefused,      // the service refused a freshly packed archive the same way too often
    };

    // Notes the attempt in the app's history and says what follows. `status` is the service's
    // upload status ("1" accepted), `packFailed` that the archive could not be packed, and
    // `repacked` that the attempt packed the archive anew.
    static Verdict Judge(PublishHistory& history, const std::string& status, bool packFailed, bool repacked);
};

}  // namespace vell
