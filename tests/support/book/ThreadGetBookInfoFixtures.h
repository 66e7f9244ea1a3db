#pragma once
// What the tests of the book information task share: a prompt and an owner window that record
// what reaches them, one run of the task on this thread's loop, and small books made in the test.
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app/MessageNumbers.h"
#include "app/MessagePrompt.h"
#include "book/ThreadGetBookInfo.h"
#include "platform/DiskSpace.h"
#include "platform/FileSystem.h"
#include "platform/Image.h"
#include "platform/MessageQueue.h"
#include "support/book/BookFixtures.h"
#include "support/platform/TempDir.h"
#include "support/platform/ZipWriter.h"

namespace vell::test {

class RecordingPrompt : public MessagePrompt {
public:
    MsgBoxResult Show(const std::string& text, const std::string& caption, MsgBoxType type) override {
        std::lock_guard lock(m);
        boxes.push_back(caption + "|" + text + "|" + std::to_string(type));
        if (onShow) onShow(text);
        return MSGBOX_OK;
    }
    std::mutex m;
    std::vector<std::string> boxes;
    std::function<void(const std::string&)> onShow;  // runs while the box is up
};

class BookInfoOwner : public MessageTarget {
public:
    std::vector<std::pair<UINT, WPARAM>> messages;
    LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM) override {
        messages.push_back({message, wParam});
        if (message == WM_BOOKINFO_DONE) PostQuitMessage(0);
        return 0;
    }
};

// How TaskRun makes and starts its task.
struct TaskRunOptions {
    // The task writes its lines where it does when given no stream.
    bool defaultDiagnostics = false;
    std::function<void(const std::string&)> onBox;
    // The disk the task asks; the real one when empty.
    DiskSpace::Probe diskSpace;
    // Runs once the task is made and before it starts.
    std::function<void()> beforeStart;

    TaskRunOptions& WithDefaultDiagnostics() {
        defaultDiagnostics = true;
        return *this;
    }
    TaskRunOptions& OnBox(std::function<void(const std::string&)> f) {
        onBox = std::move(f);
        return *this;
    }
    TaskRunOptions& WithDisk(DiskSpace::Probe probe) {
        diskSpace = std::move(probe);
        return *this;
    }
    TaskRunOptions& BeforeStart(std::function<void()> f) {
        beforeStart = std::move(f);
        return *this;
    }
};

// Runs one task over the paths on this thread's loop, as the book list window would.
struct TaskRun {
    RecordingPrompt prompt;
    std::ostringstream diagnostics;
    BookInfoOwner owner;
    std::unique_ptr<ThreadGetBookInfo> task;

    explicit TaskRun(const std::vector<std::string>& paths, TaskRunOptions options = {}) {
        prompt.onShow = std::move(options.onBox);
        MessageQueue::ForThisThread()->ClearQuit();
        HWND h = RegisterWindowHandle(&owner);
        std::ostream* lines = options.defaultDiagnostics ? nullptr : &diagnostics;
        task = options.diskSpace
                   ? std::make_unique<ThreadGetBookInfo>(h, nullptr, &prompt, lines, std::move(options.diskSpace))
                   : std::make_unique<ThreadGetBookInfo>(h, nullptr, &prompt, lines);
        task->SetBookPaths(paths);
        if (options.beforeStart) options.beforeStart();
        EXPECT_EQ(task->Start(), 0);
        RunMessageLoop();
        MessageQueue::ForThisThread()->ClearQuit();
        UnregisterWindowHandle(h);
    }
};

inline std::string PngBytes() {
    TempDir d;
    Image img(2, 2, std::vector<std::uint8_t>(16, 200));
    img.Save(d / "x.png");
    return ReadFile(d / "x.png");
}

// A book whose package already declares everything the repair would add.
inline OpfParts FullyDeclared() {
    OpfParts p;
    p.metadata += "<meta name=\"cover\" content=\"cover-image\"/>";
    p.manifest +=
        "<item id=\"cover-image\" href=\"images/c.png\" media-type=\"image/png\"/>"
        "<item id=\"cover\" href=\"cover.xhtml\" media-type=\"application/xhtml+xml\"/>"
        "<item id=\"ch1\" href=\"ch1.xhtml\" media-type=\"application/xhtml+xml\"/>";
    p.guide = "<guide><reference type=\"toc\" title=\"Contents\" href=\"toc.xhtml\"/></guide>";
    return p;
}

class BookTaskTest : public ::testing::Test {
protected:
    TempDir dir;
    ScopedEnv env{"TMPDIR", (dir / "tmp").string()};
    void SetUp() override { std::filesystem::create_directories(dir / "tmp"); }

    // A book of the given title that reads well.
    std::string Titled(const std::string& name, const std::string& title, std::vector<ZipEntry> extra = {}) {
        OpfParts parts;
        parts.metadata = "<dc:title>" + title + "</dc:title>";
        return Book(name, parts, std::move(extra));
    }

    std::string Book(const std::string& name, const OpfParts& parts, std::vector<ZipEntry> extra = {},
                     const std::string& opfPath = "OEBPS/content.opf") {
        std::string base = std::filesystem::path(opfPath).parent_path().string();
        std::string prefix = base.empty() ? "" : base + "/";
        std::vector<ZipEntry> entries = {{"mimetype", "application/epub+zip", true},
                                         {"META-INF/container.xml", ContainerXml(opfPath)},
                                         {opfPath, MakeOpf(parts)},
                                         {prefix + "toc.ncx", MakeNcx({{"ch1.xhtml", "One"}, {"ch2.xhtml", "Two"}})}};
        for (auto& e : extra) entries.push_back(e);
        std::filesystem::path path = dir / name;
        WriteZip(path, entries);
        return path.string();
    }
};

}  // namespace vell::test
