// The development service's routes, in the order of the protocol: start and stop, the log with
// secrets masked, registration and sign-in, the two upload steps (the request file, then the
// archive, resumed at the offset kept), the published list and its downloads and pictures,
// deletion, the version check and the merchant settings.
#include "DevService.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "ServiceCrypto.h"
#include "ServiceText.h"
#include "ServiceXml.h"
#include "StaticPages.h"
#include "ZipReader.h"

namespace devservice {
namespace {

using httplib::Request;
using httplib::Response;

// What a handler adds to its request's log line (the logger runs on the handler's thread).
thread_local std::string t_note;

// The content type of every XML reply the client reads.
const char* kXml = "text/xml; charset=utf-8";
// The longest upload request document and merchant request taken; the client's are far smaller.
const size_t kRequestDocumentBytes = 64 * 1024;
// The limit applies twice: to the sealed body as read and to the decrypted text given to the XML
// parser.
const size_t kMerchantRequestBytes = 1 << 20;

// False for a null parent, so a missing root needs no separate check.
bool HasChild(TiXmlElement* parent, const char* name) { return parent && parent->FirstChildElement(name); }

// Sends the reason both to the client and to the log line; callers write return BadRequest(...) to
// end the handler.
void BadRequest(Response& res, const std::string& why) {
    res.status = 400;
    res.set_content(why + "\n", "text/plain; charset=utf-8");
    t_note = why;
}

// A query value as sent: the bytes of its code page 936 form.
std::optional<std::string> RawValue(const Request& req, const char* key) {
    // Tells a missing parameter from an empty one: a key sent with no value gives an empty string,
    // not nullopt.
    if (!req.has_param(key)) return std::nullopt;
    return req.get_param_value(key);
}

// Reads a whole small body; false when it is longer than the limit or the read fails.
bool ReadSmallBody(const httplib::ContentReader& reader, size_t limit, std::string& body) {
    // A chunk that would pass the limit stops the read and is not kept. With a limit of 65536,
    // chunks of 40000 and 30000 leave 40000 bytes in body and return false. The body is appended
    // to, so callers pass an empty string.
    bool tooLong = false;
    bool ok = reader([&](const char* data, size_t length) {
        if (body.size() + length > limit) {
            tooLong = true;
            return false;
        }
        body.append(data, length);
        return true;
    });
    return ok && !tooLong;
}

// Reads and drops a body the service refuses, so that the client, which sends its whole body
// before it reads, sees the reply. Bodies beyond the limit are cut.
void Drain(const httplib::ContentReader& reader, long long limit = 4LL << 30) {
    // Returning false from the callback ends the read once more than the limit has been seen; the
    // default is 4 GiB.
    long long seen = 0;
    reader([&](const char*, size_t length) {
        seen += static_cast<long long>(length);
        return seen <= limit;
    });
}

// Drops the connection after the reply's headers: the client sees a cut transfer.
void CutConnection(Response& res) {
    // The provider promises one byte and then fails at once, so the server gives up after the
    // headers; the close header keeps the connection from being reused.
    res.set_header("Connection", "close");
    res.set_content_provider(1, "text/plain", [](size_t, size_t, httplib::DataSink&) { return false; });
}

// Wall-clock milliseconds since the epoch, the unit of a pending build's due time.
long long NowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

// The store and the merchant settings use the same key derived from the passphrase. The builder
// and the fault admin keep references to store_ and faults_, which the header declares before
// them, so they are already built here. An id in --bought for which no app exists is only logged.
DevService::DevService(const ServiceOptions& options)
    : options_(options),
      faults_(options.faults),
      store_(options.dataDir, KeyFromText(options.merchantPassphrase)),
      builder_(store_, [this](const std::string& line) { Log(line); }),
      admin_(faults_, store_),
      merchantKey_(KeyFromText(options.merchantPassphrase)) {
    for (long long id : options.bought)
        if (!store_.SetBought(id, true)) Log("--bought " + std::to_string(id) + ": no such app yet");
    Routes();
}

// The HTTP server is stopped before the builder's worker.
DevService::~DevService() {
    Stop();
    builder_.Stop();
}

// For port 0 the server picks a free port and returns it; port_ is what BaseUrl puts into the
// list's URLs, so Bind must come before Serve.
int DevService::Bind() {
    if (options_.port == 0) port_ = server_.bind_to_any_port("127.0.0.1");
    else port_ = server_.bind_to_port("127.0.0.1", options_.port) ? options_.port : -1;
    return port_;
}

// serving_ is set before the stop flag is read, so a Stop from another thread either is seen here
// or waits until listening has begun; served_ is set even when listening was skipped, which ends
// that wait.
void DevService::Serve() {
    builder_.Start();
    serving_ = true;
    if (!stopRequested_) server_.listen_after_bind();
    served_ = true;
}

void DevService::Stop() {
    stopRequested_ = true;
    // The server ignores a stop that comes before it runs. Serve either saw the request above,
    // or is about to run: wait for that, so a signal right after the listening line is not lost.
    if (serving_)
        while (!served_ && !server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // A Stop before Serve finds serving_ false and its stop here has no effect, but Serve then
    // sees stopRequested_ and never listens.
    server_.stop();
}

// Before Bind port_ is -1, which would end up in the URL.
std::string DevService::BaseUrl() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

// Handler threads and the builder's worker all log here; the mutex keeps their lines whole and the
// flush shows each line at once.
void DevService::Log(const std::string& line) {
    std::lock_guard lock(logMutex_);
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}

// Only a value whose key is exactly vellstreampwd or token, and which has an equals sign, is
// masked, and every other pair is kept as it was. For example
// /vell/login.do?vellstreamun=a&vellstreampwd=abc&checkcode=1 becomes
// /vell/login.do?vellstreamun=a&vellstreampwd=***&checkcode=1.
std::string DevService::MaskTarget(const std::string& target) {
    auto q = target.find('?');
    if (q == std::string::npos) return target;
    std::string out = target.substr(0, q + 1);
    size_t start = q + 1;
    // The <= lets a trailing ampersand yield one last empty pair, so x=1& comes back as x=1&
    // unchanged.
    while (start <= target.size()) {
        size_t end = target.find('&', start);
        if (end == std::string::npos) end = target.size();
        std::string pair = target.substr(start, end - start);
        auto eq = pair.find('=');
        std::string key = pair.substr(0, eq);
        if ((key == "vellstreampwd" || key == "token") && eq != std::string::npos) pair = key + "=***";
        out += pair;
        if (end < target.size()) out += '&';
        start = end + 1;
    }
    return out;
}

void DevService::Routes() {
    // t_note is cleared for each request because the thread-local value outlives the previous
    // request served on the same thread. Admin paths skip the delay and the injected errors, so
    // faults can always be changed.
    server_.set_pre_routing_handler([this](const Request& req, Response& res) {
        t_note.clear();
        if (req.path.starts_with("/admin/")) return httplib::Server::HandlerResponse::Unhandled;
        FaultSettings f = faults_.Get();
        if (f.delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(f.delayMs));
        // The match is on the path alone, without the query, and the delay has already been
        // served.
        if (f.fail500.count(req.path)) {
            res.status = 500;
            // The body of a failed POST is left unread, so the connection cannot be reused.
            res.set_header("Connection", "close");
            res.set_content("fault injected\n", "text/plain");
            t_note = "fault: HTTP 500";
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    // The logger runs on the handler's thread after the handler, which is how it sees the note
    // left in t_note.
    server_.set_logger([this](const Request& req, const Response& res) {
        std::string line = req.method + " " + MaskTarget(req.target) + " -> " + std::to_string(res.status);
        if (!t_note.empty()) line += " (" + t_note + ")";
        Log(line);
    });
    server_.set_read_timeout(30, 0);

    server_.Get("/vell/login.do", [this](const Request& q, Response& r) { Login(q, r); });
    server_.Get("/vell/register.do", [this](const Request& q, Response& r) { Register(q, r); });
    server_.Get("/vell/listapp.do", [this](const Request& q, Response& r) { AppList(q, r); });
    server_.Get("/vell/vercontrol.do", [this](const Request& q, Response& r) { VersionCheck(q, r); });
    server_.Get("/vell/download.do", [this](const Request& q, Response& r) { Download(q, r); });
    server_.Get("/vell/picture.do", [this](const Request& q, Response& r) { Picture(q, r); });
    server_.Get("/vell/deleteapp.do", [this](const Request& q, Response& r) { DeleteApp(q, r); });
    // The two POST routes take a content reader, so their handlers read the body themselves: in
    // pieces, up to a limit, or not at all.
    server_.Post("/uploadEbooksZip.do",
                 [this](const Request& q, Response& r, const httplib::ContentReader& c) { Upload(q, r, c); });
    server_.Post("/apc.do",
                 [this](const Request& q, Response& r, const httplib::ContentReader& c) { Merchant(q, r, c); });
    // Change returns the note for the log line; an empty note means the change was applied.
    server_.Post("/admin/faults", [this](const Request& q, Response& r) { t_note = admin_.Change(q, r); });
    server_.Get("/admin/faults", [](const Request&, Response& r) { t_note = FaultAdmin::Refuse(r); });
    server_.Get("/", [](const Request&, Response& r) { r.set_content(HomePage(), "text/html; charset=utf-8"); });
    server_.Get("/feedback",
                [](const Request&, Response& r) { r.set_content(FeedbackPage(), "text/html; charset=utf-8"); });
    server_.Get("/help/merchant-notify.pdf",
                [](const Request&, Response& r) { r.set_content(MerchantHelpPdf(), "application/pdf"); });
}

// The name is stored as UTF-8, and an empty name is refused. The expired fault for everyone
// answers -4 before anything is stored; status -1 means the store would not create the account.
void DevService::Register(const Request& req, Response& res) {
    auto rawName = RawValue(req, "vellstreamun");
    auto rawPassword = RawValue(req, "vellstreampwd");
    if (!rawName || !rawPassword) return BadRequest(res, "vellstreamun and vellstreampwd are required");
    auto name = Cp936ToUtf8(*rawName);
    if (!name || name->empty()) return BadRequest(res, "vellstreamun is empty or not code page 936");
    if (faults_.Get().expired.count("*")) {
        res.set_content(StatusReply({{"status", "-4"}}), kXml);
        return;
    }
    // The digest of the password's bytes is all a sign-in needs.
    auto account = store_.Register(*name, Hex(Md5(*rawPassword)));
    if (!account) {
        res.set_content(StatusReply({{"status", "-1"}}), kXml);
        t_note = "account exists";
        return;
    }
    res.set_content(StatusReply({{"status", "0"}, {"userid", account->userId}}), kXml);
    t_note = "new user " + account->userId;
}

// A sign-in proves the password without sending it: the expected value is the hex MD5 of the
// stored digest followed by the checkcode. A name not stored gives 1. For a stored name, a wrong
// value gives -1, which is checked before the inactive fault (-2) and then the expired fault (-4).
// A fault applies when its set holds * or the exact UTF-8 name.
void DevService::Login(const Request& req, Response& res) {
    auto rawName = RawValue(req, "vellstreamun");
    auto digest = RawValue(req, "vellstreampwd");
    auto checkCode = RawValue(req, "checkcode");
    if (!rawName || !digest || !checkCode)
        return BadRequest(res, "vellstreamun, vellstreampwd and checkcode are required");
    auto name = Cp936ToUtf8(*rawName);
    if (!name) return BadRequest(res, "vellstreamun is not code page 936");
    auto account = store_.FindAccountByName(*name);
    std::string status;
    if (!account) {
        status = "1";
    } else {
        std::string expected = Hex(Md5(account->passwordDigest + *checkCode));
        std::string given = *digest;
        // Upper-case hex letters in the given value are lowered before the comparison.
        for (char& c : given)
            if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
        FaultSettings f = faults_.Get();
        auto flagged = [&](const std::set<std::string>& set) { return set.count("*") || set.count(*name); };
        if (!SameText(expected, given)) status = "-1";
        else if (flagged(f.inactive)) status = "-2";
        else if (flagged(f.expired)) status = "-4";
        else status = "0";
    }
    // The userid is sent only with status 0.
    if (status == "0") res.set_content(StatusReply({{"status", "0"}, {"userid", account->userId}}), kXml);
    else res.set_content(StatusReply({{"status", status}}), kXml);
    t_note = "status " + status;
}

void DevService::Upload(const Request& req, Response& res, const httplib::ContentReader& reader) {
    // The style parameter chooses the step. For any other value the body is left unread, so the
    // connection is closed.
    std::string style = req.get_param_value("style");
    if (style == "1") return UploadRequest(req, res, reader);
    if (style == "2") return UploadArchive(req, res, reader);
    res.set_header("Connection", "close");
    BadRequest(res, "style must be 1 or 2");
}

// Step 1: the request document names the app and the archive's size; the reply tells how many
// bytes of that archive the service holds, which is where step 2 will start.
void DevService::UploadRequest(const Request&, Response& res, const httplib::ContentReader& reader) {
    std::string body;
    // A body that could not be read whole may leave bytes on the connection, so it is closed.
    if (!ReadSmallBody(reader, kRequestDocumentBytes, body)) {
        res.set_header("Connection", "close");
        res.set_content(UploadReply("-1", 0), kXml);
        t_note = "request document unreadable or too long";
        return;
    }
    TiXmlDocument doc;
    std::string why;
    if (!ParseOutsideXml(body, kRequestDocumentBytes, doc, why)) {
        res.set_content(UploadReply("-1", 0), kXml);
        t_note = "request document " + why;
        return;
    }
    TiXmlElement* root = doc.RootElement();
    TiXmlElement* payload = root ? root->FirstChildElement("Payload") : nullptr;
    std::string contentId = ChildText(payload, "ContentId");
    auto size = ParseCount(ChildText(payload, "Size"));
    // The root must be Request with a Payload whose ContentId is a plain token and whose Size
    // parses as a count; any failure answers -1 with offset 0.
    if (!root || std::string(root->Value()) != "Request" || !payload || !IsPlainToken(contentId) || !size) {
        res.set_content(UploadReply("-1", 0), kXml);
        t_note = "request document without a usable ContentId and Size";
        return;
    }
    if (*size > options_.maxUploadBytes) {
        // Refused before a byte is taken, whatever the client would send; a part held from a
        // run with a larger cap goes too.
        if (!store_.IsPendingOrBuilt(contentId)) {
            std::error_code ec;
            std::filesystem::remove(store_.UploadFile(contentId), ec);
            store_.DropUpload(contentId);
        }
        res.set_content(UploadReply("-1", 0), kXml);
        t_note = contentId + " announces " + std::to_string(*size) + " bytes, more than " +
                 std::to_string(options_.maxUploadBytes);
        return;
    }
    long long offset = 0;
    if (store_.IsPendingOrBuilt(contentId)) {
        // Accepted before (the reply may have been lost): nothing more is needed.
        offset = *size;
    } else {
        auto state = store_.Upload(contentId);
        auto file = store_.UploadFile(contentId);
        std::error_code ec;
        long long held =
            std::filesystem::exists(file, ec) ? static_cast<long long>(std::filesystem::file_size(file, ec)) : 0;
        // The held part is resumed only when the size announced earlier matches and the file is no
        // longer than that. Announcing 1000 bytes with 400 held and 1000 announced before replies
        // 400; 1200 held, or 900 announced before, deletes the part and replies 0.
        if (state && state->size == *size && held <= *size) {
            offset = held;
        } else {
            // A new upload, or the archive changed size: start over.
            std::filesystem::remove(file, ec);
            offset = 0;
        }
        // The announced flag records that the client was just told an offset, which is the offset
        // step 2 will trust.
        store_.SetUpload(contentId, {*size, true});
    }
    res.set_content(UploadReply("0", offset), kXml);
    t_note = contentId + " holds " + std::to_string(offset) + " of " + std::to_string(*size);
}

// Step 2: the archive's bytes from the offset told in step 1, streamed to disk.
void DevService::UploadArchive(const Request& req, Response& res, const httplib::ContentReader& reader) {
    // The name parameter carries the ContentId and uid the user. Each refusal reads the body away
    // first, unless the main read already consumed it.
    std::string contentId = req.get_param_value("name");
    std::string userId = req.get_param_value("uid");
    bool drained = false;
    auto reject = [&](const std::string& why) {
        if (!drained) Drain(reader);
        res.set_content(UploadReply("-1", 0), kXml);
        t_note = why;
    };
    if (!IsPlainToken(contentId)) return reject("name is not a ContentId");
    // The refusal fault is checked before ownership, so even an unknown user sees the injected
    // status.
    if (std::string refusal = faults_.Get().refuseUploads; !refusal.empty()) {
        // A service that refuses every archive for a reason of its own; what it held stays.
        Drain(reader);
        res.set_content(UploadReply(refusal, 0), kXml);
        t_note = contentId + " refused with status " + refusal + " (fault)";
        return;
    }
    // The part of the ContentId before its first underscore must be the uid: 17_book belongs to
    // user 17, and an id without an underscore must equal the uid.
    if (contentId.substr(0, contentId.find('_')) != userId || !store_.HasUser(userId))
        return reject("uid is not a known user owning the ContentId");
    if (store_.IsPendingOrBuilt(contentId)) {
        Drain(reader);
        // A repeated archive for an accepted id gets the same status 1 as on acceptance.
        res.set_content(UploadReply("1", 0), kXml);
        t_note = contentId + " was accepted before";
        return;
    }
    auto state = store_.Upload(contentId);
    // Step 2 needs the state that step 1 stored.
    if (!state) return reject("no request document for " + contentId);
    if (state->size > options_.maxUploadBytes) {
        // Announced under a larger cap in an earlier run.
        std::error_code ec;
        std::filesystem::remove(store_.UploadFile(contentId), ec);
        store_.DropUpload(contentId);
        return reject(contentId + " is larger than " + std::to_string(options_.maxUploadBytes) + " bytes");
    }
    {
        // Only one request at a time may write a given ContentId's file; a second one is refused
        // rather than made to wait.
        std::lock_guard lock(busyMutex_);
        if (!busyUploads_.insert(contentId).second) return reject(contentId + " is being uploaded already");
    }
    // Erases the entry on every return below, including each early refusal.
    struct Release {
        DevService* self;
        std::string id;
        ~Release() {
            std::lock_guard lock(self->busyMutex_);
            self->busyUploads_.erase(id);
        }
    } release{this, contentId};

    auto file = store_.UploadFile(contentId);
    std::error_code ec;
    long long held =
        std::filesystem::exists(file, ec) ? static_cast<long long>(std::filesystem::file_size(file, ec)) : 0;
    // The client starts where step 1 said; without a fresh step 1 it starts at 0.
    if (!state->announced) held = 0;
    // Clearing the flag means a later step 2 with no new step 1 in between starts from 0 and
    // overwrites the file.
    store_.SetUpload(contentId, {state->size, false});
    // Anything past the offset the client starts from is dropped.
    if (held > 0) std::filesystem::resize_file(file, static_cast<uintmax_t>(held), ec);

    // Mode wb empties whatever was held; ab appends after the held bytes.
    FILE* out = std::fopen(file.c_str(), held > 0 ? "ab" : "wb");
    if (!out) return reject("cannot write the upload");
    // The buffer must outlive the stream, which is closed below while the vector still exists.
    std::vector<char> buffer(1 << 20);
    std::setvbuf(out, buffer.data(), _IOFBF, buffer.size());
    // The budget counts the bytes this one request may take before the connection is cut; 0 or
    // less means no cut.
    const long long budget = faults_.Get().uploadBudget;
    long long received = 0;
    bool overflow = false, cut = false, writeFailed = false;
    bool complete = reader([&](const char* data, size_t length) {
        size_t take = length;
        // Reaching the budget exactly also cuts. With a budget of 100, 90 bytes received and a
        // chunk of 30, only 10 are taken and the read stops with received at 100.
        if (budget > 0 && received + static_cast<long long>(take) >= budget) {
            take = static_cast<size_t>(budget - received);
            cut = true;
        }
        // Past an overflow or a failed write the rest is read and dropped.
        if (overflow || writeFailed) return true;
        // With 400 held, 500 received and a chunk of 200 against an announced 1000, the archive is
        // too long and is discarded below.
        if (held + received + static_cast<long long>(take) > state->size) {
            overflow = true;
            return true;
        }
        if (take && std::fwrite(data, 1, take, out) != take) {
            writeFailed = true;
            return true;
        }
        received += static_cast<long long>(take);
        // Returning false after a cut ends the read.
        return !cut;
    });
    // The body has now been consumed, whether or not the read completed, so a refusal must not
    // read it again.
    drained = true;
    // Buffered bytes are written at close, so a failed close counts as a failed write.
    if (std::fclose(out) != 0) writeFailed = true;
    long long total = held + received;
    t_note = contentId + " received " + std::to_string(received) + " bytes, holds " + std::to_string(total) + " of " +
             std::to_string(state->size);

    // Discarding both the file and the state means the client must begin again with step 1.
    if (overflow) {
        std::filesystem::remove(file, ec);
        store_.DropUpload(contentId);
        return reject(t_note + ", more than the announced size; discarded");
    }
    if (writeFailed) return reject(t_note + ", write failed");
    // No reply body is sent. The bytes taken stay on disk, but because the flag was cleared the
    // client has to repeat step 1 to resume from them.
    if (cut) {
        t_note += ", budget reached: connection cut";
        return CutConnection(res);
    }
    // complete is false when the read stopped early, the client having gone away before sending
    // all it announced.
    if (!complete && total < state->size) {
        // The client went away mid-transfer; what arrived is kept for the next attempt.
        res.set_header("Connection", "close");
        res.set_content(UploadReply("0", total), kXml);
        return;
    }
    // The request ended cleanly but short of the announced size; the reply tells the client where
    // to go on.
    if (total < state->size) {
        res.set_content(UploadReply("0", total), kXml);
        return;
    }
    // The ZIP check runs only once the file holds exactly the announced size.
    if (!ZipReader::IsReadable(file)) {
        std::filesystem::remove(file, ec);
        store_.DropUpload(contentId);
        res.set_content(UploadReply("-1", 0), kXml);
        t_note += ", not a readable ZIP; discarded";
        return;
    }
    // The part becomes the accepted archive, its upload state is dropped, and the pending build is
    // stored before the builder is woken, so the worker finds it. The build falls due buildDelayMs
    // from now.
    std::filesystem::rename(file, builder_.AcceptedArchive(contentId), ec);
    if (ec) return reject(t_note + ", cannot keep the archive");
    store_.DropUpload(contentId);
    store_.AddPending({contentId, userId, NowMs() + options_.buildDelayMs});
    builder_.Notify();
    res.set_content(UploadReply("1", total), kXml);
    t_note += ", accepted";
}

void DevService::AppList(const Request& req, Response& res) {
    // In this route vellstreamun carries the user id, not the name.
    std::string userId = req.get_param_value("vellstreamun");
    // Without cid the store is asked with -1; ParseSigned accepts a negative cid.
    long long after = -1;
    if (req.has_param("cid")) {
        auto n = ParseSigned(req.get_param_value("cid"));
        if (!n) return BadRequest(res, "cid is not a number");
        after = *n;
    }
    // LinkEndChild hands each new element to the document, which deletes it.
    TiXmlDocument doc = NewXmlDocument();
    auto* root = new TiXmlElement("Response");
    doc.LinkEndChild(root);
    auto* list = new TiXmlElement("AppList");
    root->LinkEndChild(list);
    auto apps = store_.AppsAfter(userId, after);
    const std::string base = BaseUrl();
    for (const auto& app : apps) {
        std::string id = std::to_string(app.id);
        auto* info = new TiXmlElement("appInfo");
        info->SetAttribute("id", id.c_str());
        AddTextChild(info, "name", app.name);
        // An app without a picture file gets empty pictureName and pictureUrl elements, not
        // missing ones.
        AddTextChild(info, "pictureName", app.pictureFile.empty() ? "" : app.pictureName);
        AddTextChild(info, "pictureUrl", app.pictureFile.empty() ? "" : base + "vell/picture.do?ver=1.0.0&id=" + id);
        AddTextChild(info, "downloadUrl", base + "vell/download.do?ver=1.0.0&id=" + id);
        // The delete URL carries the owner's id, which DeleteApp compares before deleting.
        AddTextChild(info, "deleteUrl", base + "vell/deleteapp.do?ver=1.0.0&id=" + id + "&vellstreamun=" + app.userId);
        list->LinkEndChild(info);
    }
    res.set_content(PrintXml(doc), kXml);
    t_note = std::to_string(apps.size()) + " apps";
}

void DevService::Download(const Request& req, Response& res) {
    // An id that does not parse or names no app, and an app whose file cannot be opened or sized,
    // both get 404.
    auto id = ParseCount(req.get_param_value("id"));
    auto app = id ? store_.App(*id) : std::nullopt;
    if (!app) {
        res.status = 404;
        res.set_content("no such app\n", "text/plain");
        return;
    }
    auto path = store_.AppFolder(app->id) / "app.apk";
    // The shared pointer lets the provider, which outlives this handler, keep the file open; it is
    // closed when the last copy of the provider goes.
    std::shared_ptr<FILE> file(std::fopen(path.c_str(), "rb"), [](FILE* f) {
        if (f) std::fclose(f);
    });
    std::error_code ec;
    auto size = std::filesystem::file_size(path, ec);
    if (!file || ec) {
        res.status = 404;
        res.set_content("app file missing\n", "text/plain");
        return;
    }
    const char* type = "application/vnd.android.package-archive";
    // With the fault on, the file is read in order and sent in chunks until a read returns
    // nothing, ignoring offsets.
    if (faults_.Get().noContentLength) {
        t_note = "without Content-Length";
        res.set_chunked_content_provider(type, [file](size_t, httplib::DataSink& sink) {
            char buffer[65536];
            size_t n = std::fread(buffer, 1, sizeof buffer, file.get());
            if (n > 0) return sink.write(buffer, n);
            sink.done();
            return true;
        });
        return;
    }
    // Each call seeks to the requested offset and sends at most 64 KiB; a read that returns
    // nothing ends the transfer with an error.
    res.set_content_provider(size, type, [file](size_t offset, size_t length, httplib::DataSink& sink) {
        char buffer[65536];
        if (std::fseek(file.get(), static_cast<long>(offset), SEEK_SET) != 0) return false;
        size_t n = std::fread(buffer, 1, std::min(length, sizeof buffer), file.get());
        return n > 0 && sink.write(buffer, n);
    });
}

void DevService::Picture(const Request& req, Response& res) {
    auto id = ParseCount(req.get_param_value("id"));
    auto app = id ? store_.App(*id) : std::nullopt;
    // A missing app, an app without a picture and an unreadable file all end in 404.
    auto bytes =
        app && !app->pictureFile.empty() ? ReadWhole(store_.AppFolder(app->id) / app->pictureFile) : std::nullopt;
    if (!bytes) {
        res.status = 404;
        res.set_content("no such picture\n", "text/plain");
        return;
    }
    // The extension is whatever follows the last dot, or the whole name when there is none.
    // cover.png gives image/png and a.jpg gives image/jpeg, but A.JPG gives image/JPG.
    std::string ext = app->pictureFile.substr(app->pictureFile.rfind('.') + 1);
    std::string type = ext == "jpg" || ext == "jpeg" ? "image/jpeg" : "image/" + ext;
    res.set_content(*bytes, type.c_str());
}

// Status -1 covers an unknown app, a caller other than the owner, and a store that could not
// delete; a bought app gives -2 and stays.
void DevService::DeleteApp(const Request& req, Response& res) {
    auto id = ParseCount(req.get_param_value("id"));
    auto app = id ? store_.App(*id) : std::nullopt;
    std::string status;
    if (!app || app->userId != req.get_param_value("vellstreamun")) status = "-1";
    else if (app->bought) status = "-2";
    else status = store_.DeleteApp(app->id) ? "0" : "-1";
    res.set_content(StatusReply({{"status", status}}), kXml);
    t_note = "status " + status;
}

// Status -1 means no newer client is offered; with the newer-client fault set the reply is 0 and
// that URL.
void DevService::VersionCheck(const Request&, Response& res) {
    std::string newer = faults_.Get().newerClient;
    if (newer.empty()) res.set_content(StatusReply({{"status", "-1"}}), kXml);
    else res.set_content(StatusReply({{"status", "0"}, {"downloadURL", newer}}), kXml);
}

// The encrypted merchant settings: "get" reads them, "update" stores them. The reply's values
// are read by position: status, message, "1" when no own account is stored, the agent flag,
// then partner, seller, private key and public key.
void DevService::Merchant(const Request&, Response& res, const httplib::ContentReader& reader) {
    // The body is sealed with merchantKey_ and so is the reply; only a body that opens and parses
    // as a Request document gets an XML reply, and the rest get a plain 400.
    std::string body;
    if (!ReadSmallBody(reader, kMerchantRequestBytes, body)) {
        res.set_header("Connection", "close");
        return BadRequest(res, "merchant request unreadable or too long");
    }
    std::string plain;
    if (!Open(merchantKey_, body, plain)) return BadRequest(res, "merchant request does not decrypt");
    TiXmlDocument doc;
    std::string why;
    if (!ParseOutsideXml(plain, kMerchantRequestBytes, doc, why)) return BadRequest(res, "merchant request " + why);
    TiXmlElement* root = doc.RootElement();
    if (!root || std::string(root->Value()) != "Request")
        return BadRequest(res, "merchant request is not a Request document");
    std::string method = ChildText(root, "method");
    std::string userId = ChildText(root, "uid");
    std::string acting = ChildText(root, "isActing");
    auto reply = [&](const std::vector<std::pair<std::string, std::string>>& children) {
        res.set_content(Seal(merchantKey_, StatusReply(children)), "application/octet-stream");
    };
    t_note = method + " for user " + userId;
    // An unknown user or method gets a sealed -1, not a 400.
    if (!store_.HasUser(userId) || (method != "get" && method != "update")) {
        t_note += ": refused";
        return reply({{"status", "-1"}, {"message", "unknown user or method"}});
    }
    // For get, the stored settings are returned unchanged.
    MerchantSettings m = store_.Merchant(userId);
    if (method == "update") {
        // isActing must be 0 or 1 only for update.
        if (acting != "0" && acting != "1") {
            t_note += ": refused";
            return reply({{"status", "-1"}, {"message", "isActing must be 0 or 1"}});
        }
        m.isActing = acting;
        // The account fields are replaced only when PARTNER is sent, and then all four are read
        // together; without PARTNER the stored account stays. An account counts as its own when
        // any of the four is non-empty.
        if (HasChild(root, "PARTNER")) {
            m.partner = ChildText(root, "PARTNER");
            m.seller = ChildText(root, "SELLER");
            m.privateKey = ChildText(root, "RSA_PRIVATE");
            m.publicKey = ChildText(root, "RSA_ALIPAY_PUBLIC");
            m.hasOwnAccount = !m.partner.empty() || !m.seller.empty() || !m.privateKey.empty() || !m.publicKey.empty();
        }
        if (!store_.SetMerchant(userId, m)) {
            t_note += ": cannot store";
            return reply({{"status", "-1"}, {"message", "cannot store"}});
        }
    }
    // Success here is status 1, unlike the 0 of the other routes.
    reply({{"status", "1"},
           {"message", "ok"},
           {"noOwnAccount", m.hasOwnAccount ? "0" : "1"},
           {"isActing", m.isActing},
           {"PARTNER", m.partner},
           {"SELLER", m.seller},
           {"RSA_PRIVATE", m.privateKey},
           {"RSA_ALIPAY_PUBLIC", m.publicKey}});
}

}  // namespace devservice
