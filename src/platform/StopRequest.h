#pragma once
// The program was asked to stop (Ctrl-C, SIGTERM). Long loops (unpacking, locking, uploading)
// check it and end early, removing what they had half made, so the process can exit cleanly.

namespace vell {

// Safe to call from a signal handler.
void RequestStop() noexcept;
bool StopRequested() noexcept;
// For tests that request a stop and then go on.
void ClearStopRequest() noexcept;

}  // namespace vell
