// "lock": reads EPUB books and locks them into an app folder, as the app details window does.
#include <cstdio>
#include <memory>
#include <ostream>
#include <sstream>

#include "CliCommand.h"
#include "app/MessageNumbers.h"
#include "app/MessagePrompt.h"
#include "book/AppInputChecks.h"
#include "book/CThreadLockBookList.h"
#include "book/ThreadGetBookInfo.h"
#include "platform/FileSystem.h"
#include "platform/MessageQueue.h"

namespace vell::cli {
namespace {

const char kUsage[] =
    "lock --user-id UID --name NAME --price PRICE --presentations N [--picture IMAGE] "
    "--book FILE [--free K] [--book FILE [--free K]]... [--json]";

struct LockArgs {
    std::string userId, name, price, presentations, picture;
    bool havePicture = false;
    bool json = false;
    std::vector<std::string> books;
    std::vector<int> freeChapters;
};

// Parses the options; an empty text on success, else what is wrong.
std::string ParseArgs(const std::vector<std::string>& args, LockArgs& out) {
    bool haveUser = false, haveName = false, havePrice = false, havePresentations = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--json") {
            out.json = true;
            continue;
        }
        if (i + 1 >= args.size()) return a + " needs a value";
        const std::string& v = args[++i];
        if (a == "--user-id") {
            out.userId = v;
            haveUser = true;
        } else if (a == "--name") {
            out.name = v;
            haveName = true;
        } else if (a == "--price") {
            out.price = v;
            havePrice = true;
        } else if (a == "--presentations") {
            out.presentations = v;
            havePresentations = true;
        } else if (a == "--picture") {
            out.picture = v;
            out.havePicture = true;
        } else if (a == "--book") {
            out.books.push_back(v);
            out.freeChapters.push_back(0);
        } else if (a == "--free") {
            if (out.books.empty()) return "--free must follow the --book it belongs to";
            if (v.empty() || v.size() > 6 || !IsDigitText(v)) return "--free needs a chapter count, not '" + v + "'";
            out.freeChapters.back() = std::stoi(v);
        } else {
            return "unknown option '" + a + "'";
        }
    }
    if (!haveUser || !haveName || !havePrice || !havePresentations)
        return "--user-id, --name, --price and --presentations are required";
    if (out.userId.empty() || out.userId.find('/') != std::string::npos)
        return "--user-id must be a non-empty id without '/'";
    return {};
}

std::string JsonText(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    char esc[8];
                    std::snprintf(esc, sizeof esc, "\\u%04x", c);
                    out += esc;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "\"";
}

// Receives one completion message and ends the loop.
class Waiter : public MessageTarget {
public:
    explicit Waiter(UINT message) : message_(message) { handle_ = RegisterWindowHandle(this); }
    ~Waiter() override { UnregisterWindowHandle(handle_); }
    HWND handle() const { return handle_; }
    LRESULT OnMessage(UINT message, WPARAM, LPARAM) override {
        if (message == message_) PostQuitMessage(0);
        return 0;
    }
    void Wait() {
        MessageQueue::ForThisThread()->ClearQuit();
        RunMessageLoop();
        MessageQueue::ForThisThread()->ClearQuit();
    }

private:
    UINT message_;
    HWND handle_;
};

int RunLock(CliContext& ctx) {
    LockArgs args;
    std::string problem = ParseArgs(ctx.args, args);
    if (!problem.empty()) {
        ctx.err << "vellstream-cli lock: " << problem << "\nusage: vellstream-cli " << kUsage << "\n";
        return kExitUsage;
    }
    // The checks of the lock button, in its order, on the trimmed texts.
    if (args.books.empty()) {
        ctx.err << kNoBookMessage << "\n";
        return kExitUsage;
    }
    const std::string name = TrimAppText(args.name);
    const std::string price = TrimAppText(args.price);
    const std::string presentations = TrimAppText(args.presentations);
    std::string message = CheckAppDetails(name, price, presentations);
    if (!message.empty()) {
        ctx.err << message << "\n";
        return kExitUsage;
    }
    std::string pictureCopy;
    if (args.havePicture) {
        PictureCheck picture = AcceptAppPicture(args.picture);
        if (!picture.ok) {
            ctx.err << (picture.message.empty() ? "the picture copy could not be saved" : picture.message) << "\n";
            return picture.message.empty() ? kExitFailed : kExitUsage;
        }
        pictureCopy = picture.copy.string();
    }

    // Read the books. Message boxes and diagnostic lines go to standard error, so that
    // standard output holds only the result.
    StderrPrompt prompt;
    Waiter bookWaiter(WM_BOOKINFO_DONE);
    auto reader = std::make_unique<ThreadGetBookInfo>(bookWaiter.handle(), nullptr, &prompt, &ctx.err);
    reader->SetBookPaths(args.books);
    if (reader->Start() != 0) {
        ctx.err << "vellstream-cli lock: the book reading task could not start\n";
        if (!pictureCopy.empty()) DeleteFileAt(pictureCopy);
        return kExitFailed;
    }
    bookWaiter.Wait();
    if (!reader->Success() || reader->Records().size() != args.books.size()) {
        for (const auto& outcome : reader->Outcomes()) {
            if (!outcome.ok) ctx.err << "cannot read " << outcome.bookPath << ": " << outcome.error << "\n";
            if (!outcome.unpackFolder.empty()) RemoveTree(outcome.unpackFolder);
        }
        if (!pictureCopy.empty()) DeleteFileAt(pictureCopy);
        return kExitFailed;
    }

    LockRequest request;
    request.userId = args.userId;
    request.name = name;
    request.price = price;
    request.presentationNum = presentations;
    request.picturePath = pictureCopy;
    request.books = reader->Records();
    request.unpackFolders = reader->UnpackFolders();
    request.rootfilePaths = reader->RootfilePaths();
    request.freeChapters = args.freeChapters;
    reader.reset();

    Waiter lockWaiter(WM_LOCK_DONE);
    auto locker = std::make_unique<CThreadLockBookList>(lockWaiter.handle(), std::move(request));
    if (locker->Start() != 0) {
        ctx.err << "vellstream-cli lock: the locking task could not start\n";
        if (!pictureCopy.empty()) DeleteFileAt(pictureCopy);
        return kExitFailed;
    }
    lockWaiter.Wait();
    // The app folder holds its own copy now.
    if (!pictureCopy.empty()) DeleteFileAt(pictureCopy);
    const LockResult& result = locker->Result();
    if (result.status != 0) {
        ctx.err << "vellstream-cli lock: " << result.error << "\n";
        return kExitFailed;
    }

    std::string folder = result.appFolder.string();
    if (args.json) {
        std::ostringstream out;
        out << "{\"contentId\": " << JsonText(result.contentId) << ", \"folder\": " << JsonText(folder)
            << ", \"picture\": " << JsonText(result.pictureName) << ", \"books\": [";
        for (std::size_t i = 0; i < result.books.size(); ++i) {
            const LockedBook& b = result.books[i];
            out << (i ? ", " : "") << "{\"file\": " << JsonText(b.file) << ", \"picture\": " << JsonText(b.picture)
                << ", \"title\": " << JsonText(b.title) << ", \"free\": " << b.freeChapters << "}";
        }
        out << "]}\n";
        ctx.out << out.str();
    } else {
        ctx.out << "ContentId: " << result.contentId << "\n" << "folder:    " << folder << "\n";
    }
    return kExitOk;
}

}  // namespace

VELL_CLI_COMMAND("lock", kUsage, RunLock);

}  // namespace vell::cli
