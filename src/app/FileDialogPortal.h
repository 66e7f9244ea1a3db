#pragma once
// The file chooser of the XDG desktop portal (org.freedesktop.portal.FileChooser on the
// session bus), spoken to with libdbus. The call blocks until the person answers, so it runs
// on a helper thread while the UI thread keeps its loop going.
#include <atomic>
#include <string>
#include <vector>

#include "FileDialog.h"

namespace vell {

// What one way of showing a file dialog gave: paths, a cancel, or nothing because the way is
// not available here (then the next way is tried).
struct FileDialogWayResult {
    enum Outcome { Chosen, Cancelled, Failed };
    Outcome outcome = Failed;
    std::vector<std::string> paths;
};

// Asks the portal for a chooser and waits for its Response. Fails without a session bus, without
// a portal on it, or when the portal ends or answers with an error. `x11Window` is the owner's
// X11 window number (0: none). Setting `cancel` takes the chooser away and gives Cancelled.
FileDialogWayResult ShowPortalFileDialog(const FileDialogRequest& request, unsigned long x11Window,
                                         const std::atomic<bool>& cancel);

}  // namespace vell
