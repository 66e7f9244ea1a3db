// "lock": reads EPUB books and locks them into an app folder, as the app details window does.
#include <memory>
#include <ostream>
#include <set>
#include <sstream>

#include "CliCommand.h"
#include "Interruption.h"
#include "JsonText.h"
#include "TerminalPrompt.h"
#include "app/MessageNumbers.h"
#include "book/AppInputChecks.h"
#include "book/CThreadLockBookList.h"
#include "book/ProtectionPlan.h"
#include "book/ThreadGetBookInfo.h"
#include "platform/FileSystem.h"
#include "platform/Folders.h"
#include "platform/MessageQueue.h"
#include "platform/StopRequest.h"
#include "store/LocalDatabase.h"

namespace vell::cli {
namespace {

namespace fs = std::filesystem;

const char kUsage[] =
    "lock --user-id UID --name NAME --price PRICE --presentations N [--picture IMAGE] "
    "--book FILE [--free K] [--book FILE [--free K]]... [--allow-all-free] [--json]";

struct LockArgs {
    std::string userId, name, price, presentations, picture;
    bool havePicture = false;
    bool json = false;
    bool allowAllFree = false;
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
        if (a == "--allow-all-free") {
            out.allowAllFree = true;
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

std::string BookLabel(std::size_t n, const BookLayout& layout) {
    std::string label = "book " + std::to_string(n + 1);
    if (!layout.title.empty()) label += " \"" + layout.title + "\"";
    return label;
}

// What the publisher must know about a choice that cannot be met as made; empty when it can.
std::string PlanNotice(const ProtectionPlan& plan) {
    if (plan.unseparable == 0) return {};
    std::string chapters;
    for (std::size_t i = 0; i < plan.readableUnchosen.size(); ++i)
        chapters += (i ? ", " : "") + std::to_string(plan.readableUnchosen[i] + 1);
    return "chapter " + std::to_string(plan.unseparable) +
           " cannot be separated from the chapters before it; after locking " + std::to_string(plan.readableChapters) +
           " chapters will be free (also chapter" + (plan.readableUnchosen.size() > 1 ? "s " : " ") + chapters + ")";
}

// Book folders of this user's apps in the books folder: the one this run makes is the new one.
std::set<std::string> AppFolders(const std::string& userId) {
    std::set<std::string> names;
    for (const auto& name : ListFolder(DataFolder("books")))
        if (name.rfind(userId + "_", 0) == 0) names.insert(name);
    return names;
}

// On a forced end: removes the app folders this run made, except one whose app the store
// already holds (the lock recorded it just before the end). The store is held exclusively
// from the look to the process's end, so the lock cannot record the app in between; when the
// store is busy (being written), nothing is removed and the next start sorts the folders out.
// `storeKey` was derived before: this runs on the signal thread, which never reads the settings.
void RemoveUnrecordedFolders(const std::string& userId, const std::set<std::string>& before,
                             const DatabaseKey& storeKey) {
    std::vector<std::string> made;
    for (const auto& name : AppFolders(userId))
        if (!before.count(name)) made.push_back(name);
    if (made.empty()) return;
    std::set<std::string> recorded;
    fs::path store = DataFolder("data") / "temp.db";
    if (Exists(store)) {
        sqlite3* db = nullptr;
        std::vector<DatabaseRow> rows;
        // The handle stays open: the process ends right after, and with it the hold.
        if (OpenLocalDatabase(&db, storeKey) != 0 || ExecuteStatement(db, "BEGIN EXCLUSIVE") != 0 ||
            ListApps(db, userId, rows) != 0)
            return;
        for (const auto& row : rows)
            if (row.size() > kAppContentId) recorded.insert(row[kAppContentId]);
    }
    for (const auto& name : made)
        if (!recorded.count(name)) RemoveTree(DataFolder("books") / name);
}

// A failure as the result: one JSON document with --json, else nothing on standard output.
int Failed(CliContext& ctx, const LockArgs& args, const std::string& error) {
    if (args.json) ctx.out << "{\"error\": " << JsonString(error) << "}\n";
    return kExitFailed;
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
        ctx.err << "vellstream-cli lock: " << TerminalText(problem) << "\nusage: vellstream-cli " << kUsage << "\n";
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
            return picture.message.empty() ? Failed(ctx, args, "the picture copy could not be saved") : kExitUsage;
        }
        pictureCopy = picture.copy.string();
    }
    // Ended at once (a task that would not stop): the picture copy and the app folder this
    // run started go; the unpack folders go with the process's own temporary folder.
    const std::set<std::string> appsBefore = AppFolders(args.userId);
    DatabaseKey storeKey{};
    DeriveDatabaseKey(storeKey);
    Interruption::Cleanup onForcedEnd([pictureCopy, appsBefore, userId = args.userId, storeKey] {
        if (!pictureCopy.empty()) DeleteFileAt(pictureCopy);
        RemoveUnrecordedFolders(userId, appsBefore, storeKey);
    });

    // Read the books. Message boxes and diagnostic lines go to standard error, so that
    // standard output holds only the result.
    TerminalPrompt prompt(ctx.err);
    Waiter bookWaiter(WM_BOOKINFO_DONE);
    auto reader = std::make_unique<ThreadGetBookInfo>(bookWaiter.handle(), nullptr, &prompt, &ctx.err);
    reader->SetBookPaths(args.books);
    if (reader->Start() != 0) {
        ctx.err << "vellstream-cli lock: the book reading task could not start\n";
        if (!pictureCopy.empty()) DeleteFileAt(pictureCopy);
        return Failed(ctx, args, "the book reading task could not start");
    }
    bookWaiter.Wait();
    if (StopRequested() || !reader->Success() || reader->Records().size() != args.books.size()) {
        std::string first;
        for (const auto& outcome : reader->Outcomes()) {
            if (!outcome.ok && !StopRequested()) {
                std::string why = "cannot read " + outcome.bookPath + ": " + outcome.error;
                ctx.err << TerminalText(why) << "\n";
                if (first.empty()) first = why;
            }
            if (!outcome.unpackFolder.empty()) RemoveTree(outcome.unpackFolder);
        }
        if (!pictureCopy.empty()) DeleteFileAt(pictureCopy);
        return StopRequested() ? kExitFailed : Failed(ctx, args, first.empty() ? "the books could not be read" : first);
    }

    // What each book's choice will leave readable, told before anything is locked; a book of
    // which nothing would be encrypted is locked only when asked for.
    std::vector<ProtectionPlan> plans;
    for (std::size_t n = 0; n < reader->Layouts().size(); ++n) {
        const int free = n < args.freeChapters.size() ? args.freeChapters[n] : 0;
        plans.push_back(PlanProtection(reader->Layouts()[n], free));
        const ProtectionPlan& plan = plans.back();
        const std::string label = BookLabel(n, reader->Layouts()[n]);
        std::string notice = PlanNotice(plan);
        if (!notice.empty()) ctx.err << TerminalText(label + ": " + notice) << "\n";
        if (plan.encryptedFiles == 0 && !args.allowAllFree) {
            std::string why = label +
                              (plan.noXhtmlPage ? ": the book has no page that could be encrypted"
                                                : ": every chapter would be free, nothing would be encrypted") +
                              " (--allow-all-free locks it anyway)";
            ctx.err << "vellstream-cli lock: " << TerminalText(why) << "\n";
            for (const auto& folder : reader->UnpackFolders()) RemoveTree(folder);
            if (!pictureCopy.empty()) DeleteFileAt(pictureCopy);
            return Failed(ctx, args, why);
        }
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

    Interruption::PauseForTest("lock-start");
    Waiter lockWaiter(WM_LOCK_DONE);
    auto locker = std::make_unique<CThreadLockBookList>(lockWaiter.handle(), std::move(request));
    if (locker->Start() != 0) {
        ctx.err << "vellstream-cli lock: the locking task could not start\n";
        if (!pictureCopy.empty()) DeleteFileAt(pictureCopy);
        return Failed(ctx, args, "the locking task could not start");
    }
    lockWaiter.Wait();
    // The app folder holds its own copy now.
    if (!pictureCopy.empty()) DeleteFileAt(pictureCopy);
    const LockResult& result = locker->Result();
    if (result.status != 0) {
        if (StopRequested()) return kExitFailed;
        ctx.err << "vellstream-cli lock: " << TerminalText(result.error) << "\n";
        return Failed(ctx, args, result.error);
    }
    // The app is recorded: it is reported as locked, whatever signal comes or came meanwhile,
    // so that a script does not lock it a second time.
    Interruption::PauseForTest("lock-recorded");
    Interruption::Settle();

    std::string folder = result.appFolder.string();
    if (args.json) {
        std::ostringstream out;
        out << "{\"contentId\": " << JsonString(result.contentId) << ", \"folder\": " << JsonString(folder)
            << ", \"picture\": " << JsonString(result.pictureName) << ", \"books\": [";
        for (std::size_t i = 0; i < result.books.size(); ++i) {
            const LockedBook& b = result.books[i];
            out << (i ? ", " : "") << "{\"file\": " << JsonString(b.file) << ", \"picture\": " << JsonString(b.picture)
                << ", \"title\": " << JsonString(b.title) << ", \"free\": " << b.freeChapters;
            if (i < plans.size()) {
                const ProtectionPlan& plan = plans[i];
                out << ", \"readable\": " << plan.readableChapters << ", \"readableUnchosen\": [";
                for (std::size_t c = 0; c < plan.readableUnchosen.size(); ++c)
                    out << (c ? ", " : "") << plan.readableUnchosen[c] + 1;
                out << "], \"unseparable\": " << plan.unseparable << ", \"encrypted\": " << plan.encryptedFiles;
            }
            out << "}";
        }
        out << "]}\n";
        ctx.out << out.str();
    } else {
        ctx.out << "ContentId: " << TerminalText(result.contentId) << "\n"
                << "folder:    " << TerminalText(folder) << "\n";
    }
    return kExitOk;
}

}  // namespace

VELL_CLI_COMMAND("lock", kUsage, RunLock);

}  // namespace vell::cli
