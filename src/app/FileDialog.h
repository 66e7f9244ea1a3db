#pragma once
// The file dialogs for opening and saving. One call shows the desktop's own file chooser and
// gives back the chosen paths. The ways are tried in order, and a way that cannot be had (no
// session bus, no display, no program, an error) falls through to the next one:
//   1. an answer the UI automation driver queued (FileDialogAnswers.h): then nothing shows;
//   2. the XDG desktop portal's file chooser on the session bus;
//   3. zenity, or kdialog on a KDE desktop;
//   4. a dialog window of our own toolkit.
// While an outside chooser is open the UI thread keeps dispatching, so our windows still
// repaint and tasks still report; input to our windows is blocked as under a modal dialog.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/WinTypes.h"

namespace vell {

// One entry of a dialog's type list: the text shown and its name patterns ("*.epub"). "*.*"
// stands for every file, as people who know the pattern from other systems expect.
struct FileFilter {
    std::string label;
    std::vector<std::string> patterns;
};

struct FileDialogRequest {
    enum Kind { Open, OpenMany, Save };
    Kind kind = Open;
    std::string title;
    std::vector<FileFilter> filters;  // the first one is in force when the dialog opens
    std::string defaultName;          // Save: the name proposed
    std::string defaultExtension;     // Save: added to a chosen name that has no extension
    std::filesystem::path folder;     // where the dialog starts; empty: the current folder
    HWND owner = nullptr;             // the window the dialog belongs to, if any
};

// The chosen paths, whole and of any length; empty when the person cancelled. Runs on the UI
// thread and returns when the dialog is done. The caller checks extensions itself.
std::vector<std::string> ShowFileDialog(const FileDialogRequest& request);

// Which way answered a dialog.
enum class FileDialogWay { None, Queued, Portal, Zenity, Kdialog, Own };
struct FileDialogOutcome {
    std::vector<std::string> paths;
    FileDialogWay way = FileDialogWay::None;
};
// ShowFileDialog, also telling which way answered.
FileDialogOutcome RunFileDialog(const FileDialogRequest& request);

// The requests of the program's dialogs: EPUB books (several), a cover image (one), and the
// place for a downloaded app file.
FileDialogRequest BookFilesRequest(HWND owner);
FileDialogRequest CoverImageRequest(HWND owner);
FileDialogRequest AppFileSaveRequest(HWND owner, const std::string& defaultName);

// --- The pieces below are the ways' own parts, apart so that they can be checked alone. ---

// Whether a file name matches one of the patterns: shell wildcards without regard to case, as
// on the system the patterns come from; "*.*" matches everything.
bool MatchesFileFilter(const std::string& name, const std::vector<std::string>& patterns);
// The folder a dialog starts in: the request's, else the current folder.
std::filesystem::path StartFolder(const FileDialogRequest& request);
// A Save result with the default extension added when the chosen name has none.
std::string WithDefaultExtension(const std::string& path, const std::string& extension);

// The patterns as the desktop's choosers take them: "*.*" becomes "*", which also matches
// names without a dot.
std::vector<std::string> DesktopPatterns(const std::vector<std::string>& patterns);
// The argument vectors of the outside programs (program name first). `parent` is the owner's
// X11 window number, or empty.
std::vector<std::string> ZenityArguments(const FileDialogRequest& request, const std::string& parent = {});
std::vector<std::string> KdialogArguments(const FileDialogRequest& request, const std::string& parent = {});
// "zenity" or "kdialog", whichever this desktop should use, or empty when neither can run
// (no display, or not installed).
std::string ChooseDialogProgram();
// A program's output as paths: one a line, empty lines dropped.
std::vector<std::string> SplitPathLines(const std::string& output);
// The local path of a file:// URI (percent escapes decoded into bytes, so UTF-8 names come
// out whole); nullopt for any other URI or a broken escape.
std::optional<std::string> FileUriToPath(const std::string& uri);

}  // namespace vell
