// "inspect": reads books as the book list does and prints their records.
#include <ostream>

#include "CliCommand.h"
#include "JsonText.h"
#include "TerminalPrompt.h"
#include "app/MessageNumbers.h"
#include "book/ThreadGetBookInfo.h"
#include "platform/FileSystem.h"
#include "platform/MessageQueue.h"
#include "platform/StopRequest.h"

namespace vell::cli {
namespace {

const char kUsage[] = "inspect [--json] BOOK.epub...";

// Waits on this thread's loop for the task's completion message.
class CompletionWaiter : public MessageTarget {
public:
    // Ends RunMessageLoop in RunInspect once the book task reports it is done; every other message
    // is ignored.
    LRESULT OnMessage(UINT message, WPARAM, LPARAM) override {
        if (message == WM_BOOKINFO_DONE) PostQuitMessage(0);
        return 0;
    }
};

// Removes the unpack folders of every book, whatever happened, when the command ends.
struct UnpackFolderCleanup {
    // Holds a reference and is declared after the task, so it is destroyed first, while the task's
    // outcomes are still readable.
    const ThreadGetBookInfo& task;
    // Runs on every return after its construction, including a failed start and an interrupted
    // run.
    ~UnpackFolderCleanup() {
        for (const auto& outcome : task.Outcomes()) {
            if (!outcome.unpackFolder.empty()) RemoveTree(outcome.unpackFolder);
        }
    }
};

// Makes the cover path relative to the book: with folder "/tmp/u1", "/tmp/u1/OEBPS/c.jpg" becomes
// "OEBPS/c.jpg". A path outside the folder is returned unchanged.
std::string CoverInsideBook(const std::string& cover, const std::string& unpackFolder) {
    std::string prefix = unpackFolder + "/";
    if (cover.compare(0, prefix.size(), prefix) == 0) return cover.substr(prefix.size());
    return cover;
}

// The size is written unquoted into JSON, so anything that is not all digits becomes "0": both
// "12a" and "" give "0".
std::string SizeDigits(const std::string& size) {
    if (size.empty() || size.find_first_not_of("0123456789") != std::string::npos) return "0";
    return size;
}

const char* TocKindName(TocKind kind) {
    switch (kind) {
    case TocKind::Ncx: return "ncx";
    case TocKind::Nav: return "nav";
    case TocKind::Spine: return "spine";
    }
    // Reached only for a value outside the listed kinds, which then prints as an empty string.
    return "";
}

const char* CoverSourceName(CoverSource source) {
    switch (source) {
    case CoverSource::ManifestId: return "cover-image";
    case CoverSource::MetaCover: return "meta";
    case CoverSource::Properties: return "properties";
    case CoverSource::None: return "none";
    }
    return "";
}

// Each chapter with its page and where it starts, as the lock will see them.
void PrintChapterList(std::ostream& out, const BookLayout& layout) {
    // A cover the reader added itself is reported as "added" whatever source had been recorded.
    const char* cover = layout.coverAdded ? "added" : CoverSourceName(layout.coverSource);
    out << "\"toc\": \"" << TocKindName(layout.toc) << "\", \"coverSource\": \"" << cover << "\", \"chapterList\": [";
    for (std::size_t i = 0; i < layout.chapters.size(); ++i) {
        const Chapter& c = layout.chapters[i];
        out << (i ? ", " : "") << "{\"title\": " << JsonString(c.title) << ", \"page\": " << JsonString(c.path)
            << ", \"fragment\": " << JsonString(c.fragment);
        // A negative page means the chapter's start was not found, and it prints as null.
        if (c.page >= 0) out << ", \"start\": {\"page\": " << c.page << ", \"offset\": " << c.offset << "}";
        else out << ", \"start\": null";
        out << ", \"splittable\": " << (c.splittable ? "true" : "false") << "}";
    }
    out << "]";
}

// Records, unpack folders and layouts are indexed by how many successful outcomes came before.
// With outcomes ok, failed, ok, the second success reads index 1.
void PrintJson(std::ostream& out, const ThreadGetBookInfo& task) {
    out << "[";
    std::size_t record = 0;
    bool first = true;
    for (const auto& outcome : task.Outcomes()) {
        out << (first ? "\n" : ",\n") << "  {\"path\": " << JsonString(outcome.bookPath);
        first = false;
        if (!outcome.ok) {
            out << ", \"ok\": false, \"error\": " << JsonString(outcome.error) << "}";
            continue;
        }
        const BookInfo& info = task.Records()[record];
        const std::string& folder = task.UnpackFolders()[record];
        ++record;
        out << ", \"ok\": true, \"title\": " << JsonString(info[kBookTitle])
            << ", \"author\": " << JsonString(info[kBookAuthor]) << ", \"size\": " << SizeDigits(info[kBookSize])
            << ", \"description\": " << JsonString(info[kBookDescription])
            << ", \"cover\": " << JsonString(CoverInsideBook(info[kBookCover], folder)) << ", \"chapters\": [";
        // Entries from kBookFirstChapter onward are the chapter titles.
        for (std::size_t i = kBookFirstChapter; i < info.size(); ++i)
            out << (i > kBookFirstChapter ? ", " : "") << JsonString(info[i]);
        out << "], ";
        // record was already advanced above, hence the minus one.
        PrintChapterList(out, task.Layouts()[record - 1]);
        out << "}";
    }
    // With no outcomes the output is just "[]".
    out << (first ? "]\n" : "\n]\n");
}

void PrintText(std::ostream& out, std::ostream& err, const ThreadGetBookInfo& task) {
    std::size_t record = 0;
    for (const auto& outcome : task.Outcomes()) {
        if (!outcome.ok) {
            err << "vellstream-cli: " << TerminalText(outcome.bookPath) << ": " << TerminalText(outcome.error) << "\n";
            continue;
        }
        const BookLayout& layout = task.Layouts()[record];
        const BookInfo& info = task.Records()[record++];
        // The chapter count comes from the record; the layout may list fewer chapters, hence the
        // bounds check below.
        std::size_t chapters = info.size() - kBookFirstChapter;
        out << TerminalText(outcome.bookPath) << "\n"
            << "  title:       " << TerminalText(info[kBookTitle]) << "\n"
            << "  author:      " << TerminalText(info[kBookAuthor]) << "\n"
            << "  size:        " << SizeDigits(info[kBookSize]) << " bytes\n"
            << "  description: " << TerminalText(info[kBookDescription]) << "\n"
            << "  contents:    " << TocKindName(layout.toc) << "\n"
            << "  chapters:    " << chapters << "\n";
        for (std::size_t i = 0; i < chapters; ++i) {
            out << "    " << (i + 1) << ". " << TerminalText(info[kBookFirstChapter + i]);
            if (i < layout.chapters.size()) {
                const Chapter& c = layout.chapters[i];
                out << "  (" << TerminalText(c.path) << (c.fragment.empty() ? "" : "#" + TerminalText(c.fragment))
                    << ")";
            }
            out << "\n";
        }
    }
}

// Parsed by hand rather than with CliOptions because books are positional. "--" ends the options
// so a book whose name starts with '-' can be given, and a lone "-" counts as a book.
int RunInspect(CliContext& ctx) {
    bool json = false;
    std::vector<std::string> books;
    bool options = true;
    for (const auto& arg : ctx.args) {
        if (options && arg == "--json") {
            json = true;
        } else if (options && arg == "--") {
            options = false;
        } else if (options && arg.size() > 1 && arg[0] == '-') {
            ctx.err << "vellstream-cli: unknown option '" << TerminalText(arg) << "'\nusage: vellstream-cli " << kUsage
                    << "\n";
            return kExitUsage;
        } else {
            books.push_back(arg);
        }
    }
    if (books.empty()) {
        ctx.err << "usage: vellstream-cli " << kUsage << "\n";
        return kExitUsage;
    }

    // The task's boxes and its diagnostic lines go to standard error, so that standard output
    // holds the records only.
    TerminalPrompt prompt(ctx.err);
    CompletionWaiter waiter;
    // Gives the task a handle it can post its completion to, which the waiter receives on this
    // thread's loop.
    HWND notify = RegisterWindowHandle(&waiter);
    ThreadGetBookInfo task(notify, nullptr, &prompt, &ctx.err);
    UnpackFolderCleanup cleanup{task};
    task.SetBookPaths(books);
    if (task.Start() != 0) {
        // The handle is released on the failure path too, before returning.
        UnregisterWindowHandle(notify);
        ctx.err << "vellstream-cli: cannot start the book reader\n";
        return kExitFailed;
    }
    RunMessageLoop();
    UnregisterWindowHandle(notify);
    // Interrupted: the records are incomplete, so none are printed; the folders still go.
    if (StopRequested()) return kExitFailed;

    if (json) PrintJson(ctx.out, task);
    else PrintText(ctx.out, ctx.err, task);
    // Flushed so the records reach standard output before the exit status is decided.
    ctx.out.flush();
    // The records are printed either way; the task's own Success decides the status, so a failure
    // reported for any book yields kExitFailed.
    return task.Success() ? kExitOk : kExitFailed;
}

}  // namespace

VELL_CLI_COMMAND("inspect", kUsage, RunInspect);

}  // namespace vell::cli
