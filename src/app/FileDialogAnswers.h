#pragma once
// Answers for the file dialogs given in advance, first in first out. The UI automation driver
// queues them before the step that opens a dialog; a file dialog takes the oldest one before it
// shows anything, and shows itself only when none is queued.
#include <optional>
#include <string>
#include <vector>

namespace vell {

// The paths the next dialog answers with: the files chosen to open, or the one path to save
// to. An empty list answers as if the person cancelled.
void QueueFileDialogAnswer(std::vector<std::string> paths);
// The oldest queued answer, removed from the queue; nullopt when none is queued.
std::optional<std::vector<std::string>> TakeFileDialogAnswer();
// Forgets every queued answer.
void ClearFileDialogAnswers();

}  // namespace vell
