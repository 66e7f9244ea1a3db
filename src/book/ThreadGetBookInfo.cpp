#include "ThreadGetBookInfo.h"

#include <tinyxml.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <sstream>
#include <system_error>
#include <thread>

#include "EpubContainer.h"
#include "PackageReader.h"
#include "XmlFile.h"
#include "app/BookCount.h"
#include "app/DiagnosticLog.h"
#include "app/MessageNumbers.h"
#include "app/MessagePrompt.h"
#include "platform/FileSystem.h"
#include "platform/Folders.h"
#include "platform/MessageQueue.h"
#include "platform/StopRequest.h"

namespace vell {
namespace {

const char kErrorCaption[] = "错误信息";
const char kDamaged[] = "电子书文件可能损坏！";

std::string SizeText(std::uint64_t bytes) {
    return bytes >= (1ULL << 20) ? std::to_string(bytes >> 20) + "MB" : std::to_string(bytes) + "字节";
}

// The box text for a book that could not be unpacked: the damaged-book text for the zip
// library's own errors, a text of its own for each refusal. `maxBookBytes` is the limit the
// book was held to.
std::string UnpackFailureText(int rc, std::uint64_t maxBookBytes) {
    switch (rc) {
    case kUnpackEntryOverrun: return "电子书文件中有内容超出了它记录的大小，文件可能损坏或被篡改！";
    case kUnpackRatioTooHigh: return "电子书文件中有内容的压缩比超过1000:1，疑似恶意文件，已拒绝解压！";
    case kUnpackBookTooLarge: return "电子书解压后超过允许的大小（" + SizeText(maxBookBytes) + "），无法处理！";
    case kUnpackNoSpace: return "临时文件夹所在磁盘的剩余空间不足，无法解压电子书！";
    default: return kDamaged;
    }
}

// Beyond this many threads the disk, not the processor, sets the pace.
constexpr unsigned kMaxWorkers = 8;

unsigned WorkerCount(std::size_t books) {
    unsigned cores = std::min(std::max(1u, std::thread::hardware_concurrency()), kMaxWorkers);
    return static_cast<unsigned>(std::min<std::size_t>(cores, books));
}

}  // namespace

struct ThreadGetBookInfo::Reading {
    Outcome outcome;
    bool begun = false;              // false: a stop request came first, the book was not read
    std::vector<std::string> boxes;  // the texts of its message boxes, in order
    std::ostringstream diag;         // its diagnostic lines
    BookInfo info;
    BookLayout layout;
    std::string rootfilePath;
};

ThreadGetBookInfo::ThreadGetBookInfo(HWND owner, CProgressWnd* progress, MessagePrompt* prompt,
                                     std::ostream* diagnostics, DiskSpace::Probe diskSpace)
    : owner_(owner), progress_(progress), prompt_(prompt), diagnostics_(diagnostics), limits_(CurrentUnpackLimits()) {
    limits_.diskSpace = std::move(diskSpace);
}

ThreadGetBookInfo::ThreadGetBookInfo(HWND owner, CProgressWnd* progress, std::shared_ptr<MessagePrompt> prompt,
                                     std::ostream* diagnostics, DiskSpace::Probe diskSpace)
    : owner_(owner),
      progress_(progress),
      sharedPrompt_(std::move(prompt)),
      prompt_(sharedPrompt_.get()),
      diagnostics_(diagnostics),
      limits_(CurrentUnpackLimits()) {
    limits_.diskSpace = std::move(diskSpace);
}

bool ThreadGetBookInfo::Stopped() const { return cancelled_ || StopRequested(); }

ThreadGetBookInfo::~ThreadGetBookInfo() { Join(); }

void ThreadGetBookInfo::SetBookPaths(const std::vector<std::string>& paths) { bookPaths_ = paths; }

void ThreadGetBookInfo::Fail(Reading& book, const std::string& boxText, const std::string& error) {
    book.boxes.push_back(boxText);
    book.outcome.ok = false;
    book.outcome.error = error;
}

void ThreadGetBookInfo::Run() {
    std::ostream& diag = diagnostics_ ? *diagnostics_ : std::cerr;
    // With room for every book made beforehand, adding a book's results cannot fail halfway
    // and leave the parallel lists out of step.
    records_.reserve(bookPaths_.size());
    unpackFolders_.reserve(bookPaths_.size());
    rootfilePaths_.reserve(bookPaths_.size());
    layouts_.reserve(bookPaths_.size());
    outcomes_.reserve(bookPaths_.size());
    std::vector<Reading> books(bookPaths_.size());
    for (std::size_t n = 0; n < books.size(); ++n) books[n].outcome.bookPath = bookPaths_[n];
    if (count_) count_->Begin(static_cast<int>(std::min<std::size_t>(books.size(), INT_MAX)));

    const unsigned workers = WorkerCount(books.size());
    std::vector<std::thread> threads;
    std::mutex mutex;
    std::condition_variable doneChanged;
    std::vector<char> done(books.size(), 0);
    std::atomic<std::size_t> next{0};
    // Takes the next book nobody has taken; false when none is left.
    auto readNext = [&] {
        std::size_t n = next.fetch_add(1);
        if (n >= books.size()) return false;
        ReadBook(books[n]);
        // Told before the book reports, so that the count is up when a box about it shows.
        if (count_) count_->BookDone();
        {
            std::lock_guard lock(mutex);
            done[n] = 1;
        }
        doneChanged.notify_all();
        return true;
    };
    // However this thread leaves, the readers have ended first: they work on its locals.
    struct Joiner {
        std::vector<std::thread>& threads;
        std::atomic<std::size_t>& next;
        std::size_t count;
        ~Joiner() {
            next = count;
            for (auto& thread : threads) thread.join();
        }
    } joiner{threads, next, books.size()};

    threads.reserve(workers);
    for (unsigned i = 0; workers > 1 && i < workers; ++i) {
        try {
            threads.emplace_back([&] {
                while (readNext()) {}
            });
        } catch (const std::system_error&) {
            break;  // fewer threads then; with none, this thread reads each book before reporting it
        }
    }

    // The books report in order on this thread, each as soon as it and those before it are read.
    // A one-by-one reading would begin a book once the book before it has reported, and would
    // not begin it after a stop request: so a book counts as read only when no stop had come
    // by then, whatever its thread did meanwhile.
    bool stoppedBefore = Stopped();
    for (std::size_t n = 0; n < books.size(); ++n) {
        if (threads.empty()) {
            readNext();
        } else {
            std::unique_lock lock(mutex);
            doneChanged.wait(lock, [&] { return done[n] != 0; });
        }
        Report(books[n], stoppedBefore, diag);
        stoppedBefore = stoppedBefore || Stopped();
    }
    PostMessage(owner_, WM_BOOKINFO_DONE, reinterpret_cast<WPARAM>(this), 0);
}

void ThreadGetBookInfo::ReadBook(Reading& book) {
    // After a stop request the remaining books are not even unpacked; nobody waits for a box.
    if (Stopped()) return;
    book.begun = true;
    // A book that ends in an exception (no memory) fails alone; the completion message is
    // still posted after the last book.
    try {
        ReadOneBook(book);
    } catch (const std::exception& e) {
        Fail(book, book.outcome.bookPath + "\n" + kDamaged, std::string("cannot read the book: ") + e.what());
    }
}

void ThreadGetBookInfo::Report(Reading& book, bool stoppedBefore, std::ostream& diag) {
    Outcome& outcome = book.outcome;
    if (stoppedBefore && book.begun) {
        // Read beside the books before it, which a stop then ended: what it made goes, and it
        // reports as the one-by-one reading would have left it.
        if (!outcome.unpackFolder.empty()) RemoveTree(outcome.unpackFolder);
        book.begun = false;
    }
    if (!book.begun) {
        success_ = false;
        outcomes_.push_back({outcome.bookPath, false, "not read: stopped at the user's request", std::string()});
        return;
    }
    if (std::string lines = book.diag.str(); !lines.empty()) diag << lines << std::flush;
    static StderrPrompt fallback;
    // An owner that went asks for no more boxes: nobody is left to see them.
    for (const std::string& box : book.boxes)
        if (!cancelled_)
            (prompt_ ? *prompt_ : static_cast<MessagePrompt&>(fallback)).Show(box, kErrorCaption, MSGBOX_TYPE_OK);
    if (!outcome.ok) {
        success_ = false;
    } else {
        unpackFolders_.push_back(outcome.unpackFolder);
        rootfilePaths_.push_back(std::move(book.rootfilePath));
        records_.push_back(std::move(book.info));
        layouts_.push_back(std::move(book.layout));
    }
    outcomes_.push_back(std::move(outcome));
}

void ThreadGetBookInfo::ReadOneBook(Reading& book) {
    Outcome& outcome = book.outcome;
    std::ostream& diag = book.diag;
    const std::string& bookPath = outcome.bookPath;
    std::string unpackFolder;
    std::string why;
    int rc = UnpackEpub(bookPath, unpackFolder, limits_, &why, [this] { return cancelled_.load(); });
    outcome.unpackFolder = unpackFolder;
    // A stopped book gets neither the cover repair nor a box: the program is on its way out.
    if (rc == kUnpackStopped) {
        outcome.error = "cannot unpack the book: " + why;
        return;
    }
    bool coverAdded = false;
    AddCoverIfNeeded(unpackFolder, &coverAdded);
    if (rc != 0) {
        bool refused = rc == kUnpackEntryOverrun || rc == kUnpackRatioTooHigh || rc == kUnpackBookTooLarge ||
                       rc == kUnpackNoSpace || rc == kUnpackNotRegular;
        Fail(book, bookPath + "\n" + UnpackFailureText(rc, limits_.maxBookBytes),
             refused ? "cannot unpack the book: " + why
                     : "cannot unpack the book (zip error " + std::to_string(rc) + ")");
        return;
    }
    if (CheckMimetype(unpackFolder) != 0) diag << "Invalid mimetype.\n" << std::flush;
    std::string rootfilePath;
    // An empty full-path is still a path read from the container (it names the unpack folder
    // itself); only the package reading then fails.
    if (int found = ReadRootfilePath(unpackFolder, rootfilePath); found != 0) {
        if (found != -2) diag << "Cannot get the path of root file.\n" << std::flush;
        rootfilePath.clear();
    }
    BookInfo info;
    BookLayout layout;
    if (ReadBookInfo(rootfilePath, bookPath, unpackFolder, info, &layout) != 0) {
        diag << "Cannot get the Info about the book.\n" << std::flush;
        Fail(book, kDamaged,
             rootfilePath.empty() ? "no package document named in META-INF/container.xml"
                                  : "cannot read the package document or its table of contents");
        return;
    }
    layout.coverAdded = coverAdded;
    outcome.ok = true;
    book.rootfilePath = std::move(rootfilePath);
    book.info = std::move(info);
    book.layout = std::move(layout);
}

}  // namespace vell
