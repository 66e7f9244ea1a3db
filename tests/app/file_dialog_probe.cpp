// Shows one of the program's file dialogs and prints the chosen paths, one a line, so that a
// script can drive the desktop's real chooser and check what came back.
//   file_dialog_probe [book | cover | save NAME] [FOLDER]
// Exits 0 when something was chosen, 1 when the dialog was cancelled, 2 on wrong arguments.
#include <cstdio>
#include <string>

#include "app/FileDialog.h"
#include "toolkit/CPaintManagerUI.h"

int main(int argc, char** argv) {
    using namespace vell;
    std::string kind = argc > 1 ? argv[1] : "book";
    int next = 2;
    FileDialogRequest request;
    if (kind == "book") {
        request = BookFilesRequest(nullptr);
    } else if (kind == "cover") {
        request = CoverImageRequest(nullptr);
    } else if (kind == "save" && argc > 2) {
        request = AppFileSaveRequest(nullptr, argv[2]);
        next = 3;
    } else {
        std::fprintf(stderr, "usage: file_dialog_probe [book | cover | save NAME] [FOLDER]\n");
        return 2;
    }
    if (argc > next) request.folder = argv[next];

    FileDialogOutcome outcome = RunFileDialog(request);
    const std::vector<std::string>& paths = outcome.paths;
    const char* ways[] = {"none", "queued", "portal", "zenity", "kdialog", "own"};
    std::fprintf(stderr, "way: %s\n", ways[static_cast<int>(outcome.way)]);
    for (const auto& path : paths) std::printf("%s\n", path.c_str());
    CPaintManagerUI::Term();
    return paths.empty() ? 1 : 0;
}
