#pragma once
// The file dialog of our own toolkit, for desktops without a chooser of their own: the current
// folder's subfolders and the files that match the chosen type, a file name field that also
// takes a path, "上一级" for the parent folder, and OK / Cancel. A double click or Enter opens a
// folder or chooses a file. Several files can be chosen for OpenMany: Ctrl+click adds or removes
// one, Shift+click a run, and the name field takes several names in quotes.
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "FileDialog.h"
#include "WindowImplBase.h"

namespace vell {

class FileDialogWnd : public WindowImplBase {
public:
    FileDialogWnd(const FileDialogRequest& request, std::vector<std::string>* result);

    // Shows the dialog modally over the request's owner; the chosen paths, empty when cancelled.
    static std::vector<std::string> Run(const FileDialogRequest& request);

    void Notify(TNotifyUI& msg) override;

    // What the name field holds, split into names: one name, or several in double quotes.
    static std::vector<std::string> SplitNames(const std::string& text);

protected:
    std::string GetWindowClassName() const override;
    std::string GetSkinFile() override;
    void InitWindow() override;
    LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;
    LRESULT HandleDefaultKey(WPARAM wParam) override;

private:
    struct Entry {
        std::string name;
        bool folder = false;
    };

    void ShowFolder(const std::filesystem::path& folder);
    void FillList();
    void OnRowClick(int index);
    void ApplySelection();
    void OpenRow(int index);
    void Accept();
    std::filesystem::path Resolve(const std::string& name) const;
    void Alert(const std::string& text);

    FileDialogRequest m_request;
    std::vector<std::string>* m_pResult;
    std::filesystem::path m_folder;
    std::vector<Entry> m_entries;
    std::set<int> m_selected;
    int m_anchor = -1;
    int m_filter = 0;
};

}  // namespace vell
