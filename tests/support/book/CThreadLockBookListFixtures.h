#pragma once
// What the tests of the locking task share: an owner window that counts completion messages,
// unpacked books as the book information task leaves them, one run of the task on this
// thread's loop, and a look into the local store.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app/MessageNumbers.h"
#include "app/Settings.h"
#include "book/CThreadLockBookList.h"
#include "platform/FileSystem.h"
#include "platform/MessageQueue.h"
#include "store/LocalDatabase.h"
#include "support/platform/TempDir.h"

namespace vell::test {

// Counts completion messages and stops the loop at the first.
class LockOwner : public MessageTarget {
public:
    int done = 0;
    WPARAM task = 0;
    LPARAM progress = 0;
    LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam) override {
        if (message == WM_LOCK_DONE) {
            ++done;
            task = wParam;
            progress = lParam;
            PostQuitMessage(0);
        }
        return 0;
    }
};

inline std::set<std::string> Names(const fs::path& folder) {
    std::set<std::string> names;
    if (fs::exists(folder))
        for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
    return names;
}

inline std::vector<std::uint8_t> FromHex(const std::string& hex) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

class LockTaskTest : public ::testing::Test {
protected:
    LockTaskTest() : data_("XDG_DATA_HOME", (dir_ / "share").string()) { SetCurrentSettings(Settings{}); }
    ~LockTaskTest() override { SetCurrentSettings(Settings{}); }

    // A book as the book information task leaves it: unpacked, with its record.
    void AddBook(LockRequest& request, const std::string& title, int chapters, int freeChapters,
                 const std::string& coverName = "cover.jpg") {
        fs::path folder = dir_ / ("unpack-" + std::to_string(request.books.size()));
        WriteFile(folder / "mimetype", "application/epub+zip");
        WriteFile(folder / "META-INF" / "container.xml",
                  "<?xml version=\"1.0\"?><container><rootfiles><rootfile full-path=\"OEBPS/content.opf\"/>"
                  "</rootfiles></container>");
        std::string manifest = "<item id=\"cover-image\" href=\"" + coverName + "\" media-type=\"image/jpeg\"/>";
        std::string spine;
        for (int i = 1; i <= chapters; ++i) {
            std::string id = "ch" + std::to_string(i);
            manifest += "<item id=\"" + id + "\" href=\"" + id + ".xhtml\" media-type=\"application/xhtml+xml\"/>";
            spine += "<itemref idref=\"" + id + "\"/>";
            WriteFile(folder / "OEBPS" / (id + ".xhtml"), title + " chapter " + std::to_string(i));
        }
        WriteFile(folder / "OEBPS" / "content.opf", "<?xml version=\"1.0\" encoding=\"utf-8\"?><package><manifest>" +
                                                        manifest + "</manifest><spine>" + spine + "</spine></package>");
        WriteFile(folder / "OEBPS" / coverName, "JPEG bytes of " + title);
        request.books.push_back({(folder / "OEBPS" / coverName).string(), title, "作者", "4321", "关于 " + title});
        request.unpackFolders.push_back(folder.string());
        request.rootfilePaths.push_back("OEBPS/content.opf");
        request.freeChapters.push_back(freeChapters);
    }

    LockRequest Request() {
        LockRequest r;
        r.userId = "u42";
        r.name = "李白's 诗集";
        r.price = "3.50";
        r.presentationNum = "5";
        return r;
    }

    // Runs the task to its completion message; checks that exactly one arrives. `beforeStart`
    // runs once the task is made and before it starts.
    LockResult Run(LockRequest request, const std::function<void()>& beforeStart = {}) {
        MessageQueue::ForThisThread()->ClearQuit();
        LockOwner owner;
        HWND h = RegisterWindowHandle(&owner);
        int progressWindow = 0;
        auto* task = new CThreadLockBookList(h, std::move(request), &progressWindow);
        if (beforeStart) beforeStart();
        EXPECT_EQ(task->Start(), 0);
        RunMessageLoop();
        EXPECT_EQ(owner.task, reinterpret_cast<WPARAM>(task));
        EXPECT_EQ(owner.progress, reinterpret_cast<LPARAM>(&progressWindow));
        LockResult result = task->Result();
        delete task;
        MessageQueue::ForThisThread()->ClearQuit();
        MSG msg;
        while (MessageQueue::ForThisThread()->Peek(msg)) DispatchMessage(msg);
        EXPECT_EQ(owner.done, 1);
        UnregisterWindowHandle(h);
        return result;
    }

    std::vector<DatabaseRow> StoredApps(const std::string& userId) {
        sqlite3* db = nullptr;
        OpenLocalDatabase(&db);
        std::vector<DatabaseRow> rows;
        ListApps(db, userId, rows);
        CloseLocalDatabase(db);
        return rows;
    }

    fs::path BooksFolder() const { return dir_ / "share" / "vellstream" / "books"; }

    TempDir dir_;
    ScopedEnv data_;
};

// Makes the store under another pass phrase, so the lock's last step (recording the app) fails.
inline void KeyTheStoreOtherwise() {
    Settings other;
    other.databasePassphrase = "someone else's";
    SetCurrentSettings(other);
    sqlite3* db = nullptr;
    OpenLocalDatabase(&db);
    CreateAppTable(db);
    CloseLocalDatabase(db);
    SetCurrentSettings(Settings{});
}

}  // namespace vell::test
