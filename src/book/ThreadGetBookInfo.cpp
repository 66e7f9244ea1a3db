#include "ThreadGetBookInfo.h"

#include <tinyxml.h>

#include <cstdint>
#include <filesystem>
#include <iostream>

#include "EpubContainer.h"
#include "PackageReader.h"
#include "XmlFile.h"
#include "app/DiagnosticLog.h"
#include "app/MessageNumbers.h"
#include "app/MessagePrompt.h"
#include "app/Settings.h"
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
// library's own errors, a text of its own for each refusal.
std::string UnpackFailureText(int rc) {
    switch (rc) {
        case kUnpackEntryOverrun:
            return "电子书文件中有内容超出了它记录的大小，文件可能损坏或被篡改！";
        case kUnpackRatioTooHigh:
            return "电子书文件中有内容的压缩比超过1000:1，疑似恶意文件，已拒绝解压！";
        case kUnpackBookTooLarge:
            return "电子书解压后超过允许的大小（" + SizeText(CurrentSettings().maxBookBytes) + "），无法处理！";
        case kUnpackNoSpace:
            return "临时文件夹所在磁盘的剩余空间不足，无法解压电子书！";
        default:
            return kDamaged;
    }
}

}  // namespace

ThreadGetBookInfo::ThreadGetBookInfo(HWND owner, CProgressWnd* progress, MessagePrompt* prompt,
                                     std::ostream* diagnostics)
    : owner_(owner), progress_(progress), prompt_(prompt), diagnostics_(diagnostics) {}

ThreadGetBookInfo::~ThreadGetBookInfo() { Join(); }

void ThreadGetBookInfo::SetBookPaths(const std::vector<std::string>& paths) { bookPaths_ = paths; }

void ThreadGetBookInfo::Fail(Outcome& outcome, const std::string& boxText, const std::string& error) {
    static StderrPrompt fallback;
    (prompt_ ? *prompt_ : static_cast<MessagePrompt&>(fallback)).Show(boxText, kErrorCaption, MSGBOX_TYPE_OK);
    success_ = false;
    outcome.ok = false;
    outcome.error = error;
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
    for (const std::string& bookPath : bookPaths_) {
        Outcome outcome;
        outcome.bookPath = bookPath;
        // After a stop request the remaining books are not even unpacked; nobody waits for a box.
        if (StopRequested()) {
            success_ = false;
            outcome.error = "not read: stopped at the user's request";
            outcomes_.push_back(std::move(outcome));
            continue;
        }
        // A book that ends in an exception (no memory) fails alone; the completion message is
        // still posted after the last book.
        try {
            ReadOneBook(outcome, diag);
        } catch (const std::exception& e) {
            Fail(outcome, bookPath + "\n" + kDamaged, std::string("cannot read the book: ") + e.what());
        }
        outcomes_.push_back(std::move(outcome));
    }
    PostMessage(owner_, WM_BOOKINFO_DONE, reinterpret_cast<WPARAM>(this), 0);
}

void ThreadGetBookInfo::ReadOneBook(Outcome& outcome, std::ostream& diag) {
    const std::string& bookPath = outcome.bookPath;
    std::string unpackFolder;
    std::string why;
    int rc = UnpackEpub(bookPath, unpackFolder, &why);
    outcome.unpackFolder = unpackFolder;
    // A stopped book gets neither the cover repair nor a box: the program is on its way out.
    if (rc == kUnpackStopped) {
        success_ = false;
        outcome.error = "cannot unpack the book: " + why;
        return;
    }
    AddCoverIfNeeded(unpackFolder);
    if (rc != 0) {
        bool refused = rc == kUnpackEntryOverrun || rc == kUnpackRatioTooHigh || rc == kUnpackBookTooLarge ||
                       rc == kUnpackNoSpace;
        Fail(outcome, bookPath + "\n" + UnpackFailureText(rc),
             refused ? "cannot unpack the book: " + why : "cannot unpack the book (zip error " + std::to_string(rc) + ")");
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
        Fail(outcome, kDamaged,
             rootfilePath.empty() ? "no package document named in META-INF/container.xml"
                                  : "cannot read the package document or its table of contents");
        return;
    }
    outcome.ok = true;
    unpackFolders_.push_back(std::move(unpackFolder));
    rootfilePaths_.push_back(std::move(rootfilePath));
    records_.push_back(std::move(info));
    layouts_.push_back(std::move(layout));
}

}  // namespace vell
