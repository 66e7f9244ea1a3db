/*
 * Builds uploaded apps in the background for the development service. Start runs Work on a thread
 * that reads the store's pending builds, builds each one that is due with the mutex released, and
 * sleeps until the earliest later due time or until Notify or Stop wakes it. Build reads the
 * sealed ebooks.xml from the upload, opens it with a key made from the content id and checks it.
 * It copies an optional picture, moves the archive into the app's folder and hands the result to
 * the store. A failed build is dropped from pending and its upload removed; the destructor calls
 * Stop.
 */
#include "AppBuilder.h"

#include <algorithm>
#include <chrono>

#include "ServiceCrypto.h"
#include "ServiceText.h"
#include "ServiceXml.h"
#include "ZipReader.h"

namespace devservice {
namespace {

long long NowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// A picture name from the manifest is used only as a plain name at the archive's top level.
bool IsPlainEntryName(const std::string& name) {
    // Rejects empty and dot names and any path separator or NUL, so entries can only be looked up
    // by plain name.
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of("/\\") == std::string::npos && name.find('\0') == std::string::npos;
}

std::string PictureExtension(const std::string& name) {
    // Takes the text from the last dot, lowercased, if 1 to 5 letters or digits follow it, else
    // ".png": "Photo.JPG" gives ".jpg", "x.j-pg" gives ".png".
    auto dot = name.rfind('.');
    if (dot == std::string::npos) return ".png";
    std::string ext = name.substr(dot);
    if (ext.size() < 2 || ext.size() > 6) return ".png";
    for (size_t i = 1; i < ext.size(); ++i) {
        char& c = ext[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return ".png";
    }
    return ext;
}

}  // namespace

AppBuilder::AppBuilder(ServiceStore& store, LogLine log) : store_(store), log_(std::move(log)) {}

AppBuilder::~AppBuilder() { Stop(); }

void AppBuilder::Start() { worker_ = std::thread([this] { Work(); }); }

void AppBuilder::Stop() {
    {
        // Set under the mutex so Work cannot miss it between its check and its wait.
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    if (worker_.joinable()) worker_.join();
}

void AppBuilder::Notify() {
    // Holding the lock means the signal comes while Work waits or before it rereads Pending, so a
    // new build is not missed.
    std::lock_guard lock(mutex_);
    wake_.notify_all();
}

std::filesystem::path AppBuilder::AcceptedArchive(const std::string& contentId) const {
    return store_.DataDir() / "uploads" / (contentId + ".zip");
}

void AppBuilder::Work() {
    std::unique_lock lock(mutex_);
    while (!stop_) {
        auto pending = store_.Pending();
        long long now = NowMs();
        // -1 means no pending build lies in the future.
        long long next = -1;
        for (const auto& p : pending) {
            if (p.dueMs <= now) {
                // Unlocked while building so Stop and Notify do not block on a long build.
                lock.unlock();
                std::string error = Build(p);
                if (!error.empty()) {
                    // Dropped before the line is logged, so the line tells of a finished outcome.
                    store_.DropPending(p.contentId);
                    std::error_code ec;
                    std::filesystem::remove(AcceptedArchive(p.contentId), ec);
                    log_("build of " + p.contentId + " failed: " + error);
                }
                lock.lock();
                // A Stop during a build ends the loop at once, leaving the remaining due builds.
                if (stop_) return;
            } else if (next < 0 || p.dueMs < next) {
                next = p.dueMs;
            }
        }
        // If the earliest due time has already passed during builds, the loop goes round at once;
        // with nothing in the future it waits for a notify.
        if (next >= 0 && next > NowMs()) {
            wake_.wait_for(lock, std::chrono::milliseconds(next - NowMs()));
        } else if (next < 0) {
            wake_.wait(lock);
        }
    }
}

std::string AppBuilder::Build(const PendingBuild& pending) {
    auto archive = AcceptedArchive(pending.contentId);
    // 16 MiB caps both reading the entry and parsing the XML.
    const size_t manifestLimit = 16u << 20;
    auto sealed = ZipReader::ReadEntry(archive, "ebooks.xml", manifestLimit);
    if (!sealed) return "the archive holds no readable ebooks.xml";
    std::string manifest;
    if (!Open(KeyFromText(pending.contentId), *sealed, manifest))
        return "ebooks.xml does not decrypt with the app's key";
    // A manifest that cannot be read fails here, and its pending build is dropped with it, so
    // that it cannot fail again at every start.
    TiXmlDocument doc;
    std::string why;
    if (!ParseOutsideXml(manifest, manifestLimit, doc, why)) return "the decrypted ebooks.xml is " + why;
    TiXmlElement* content = doc.RootElement();
    if (!content || std::string(content->Value()) != "Content")
        return "the decrypted ebooks.xml is not a Content document";
    std::string name = ChildText(content, "Name");
    std::string picture = ChildText(content, "Picture");
    std::string listedId = ChildText(content, "ContentId");
    // The manifest must name the same content id as the upload.
    if (listedId != pending.contentId) return "ebooks.xml names another ContentId";

    PublishedApp app;
    app.id = store_.ReserveAppId();
    app.userId = pending.userId;
    app.contentId = pending.contentId;
    app.name = name;
    auto folder = store_.AppFolder(app.id);
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    // The picture is optional: a bad name, a missing entry or a failed write leaves pictureFile
    // empty and the build goes on.
    if (IsPlainEntryName(picture)) {
        if (auto bytes = ZipReader::ReadEntry(archive, picture, 8u << 20)) {
            std::string ext = PictureExtension(picture);
            app.pictureFile = "picture" + ext;
            app.pictureName = "app" + std::to_string(app.id) + ext;
            if (!WriteAtomically(folder / app.pictureFile, *bytes)) app.pictureFile.clear();
        }
    }
    // Moved rather than copied; if the move fails, Work removes the upload.
    std::filesystem::rename(archive, folder / "app.apk", ec);
    if (ec) return "cannot keep the app file: " + ec.message();
    app.size = static_cast<long long>(std::filesystem::file_size(folder / "app.apk", ec));
    store_.FinishBuild(app);
    log_("built app " + std::to_string(app.id) + " \"" + app.name + "\" for user " + app.userId);
    return {};
}

}  // namespace devservice
