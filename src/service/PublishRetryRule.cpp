#include "PublishRetryRule.h"

namespace vell {

PublishRetryRule::Verdict PublishRetryRule::Judge(PublishHistory& history, const std::string& status, bool packFailed,
                                                  bool repacked) {
    if (repacked) history.NoteRepacked();
    history.Record(status);
    if (status == "1") return Verdict::Published;
    // The service refused a freshly packed archive the same way three times: another second
    // would change nothing.
    if (history.GivenUp()) return Verdict::StopRefused;
    // Nothing was sent: a retry would fail the same way.
    if (packFailed) return Verdict::StopPackFailed;
    // Any other answer publishes the same app again.
    return Verdict::RetryAfterPause;
}

}  // namespace vell
