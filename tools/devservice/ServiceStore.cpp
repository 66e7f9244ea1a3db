/*
 * Keeps accounts, apps, pending builds, upload states and counters in memory. Each list is
 * mirrored to its own tab-separated file under the data folder and rewritten whole on every
 * change. The constructor makes the folders, strips group and other rights, then loads every file.
 * Afterwards each public method takes the one mutex, changes its vector and saves the affected
 * file before returning. Merchant settings are kept out of memory: each user's settings are a
 * separate sealed file, read and written on demand with the key given at construction.
 */
#include "ServiceStore.h"

#include <algorithm>
#include <sstream>

#include "ServiceCrypto.h"
#include "ServiceText.h"

namespace devservice {
namespace {

// A missing or unreadable file gives no records, so a first start begins empty; blank lines are
// skipped.
std::vector<std::vector<std::string>> ReadRecords(const std::filesystem::path& path) {
    std::vector<std::vector<std::string>> records;
    auto text = ReadWhole(path);
    if (!text) return records;
    std::istringstream in(*text);
    std::string line;
    while (std::getline(in, line))
        if (!line.empty()) records.push_back(SplitFields(line));
    return records;
}

bool WriteRecords(const std::filesystem::path& path,
                  const std::vector<std::vector<std::string>>& records) {
    std::string text;
    for (const auto& r : records) text += JoinFields(r) + "\n";
    return WriteAtomically(path, text);
}

// Unparsable numbers read as 0 instead of failing the load.
long long Number(const std::string& text) { return ParseSigned(text).value_or(0); }

// Takes every right of group and others from the folder and everything below it. New files
// are private by the umask set at start; this covers a folder left by an earlier run.
void MakePrivate(const std::filesystem::path& root) {
    namespace fs = std::filesystem;
    // Only group and other bits are removed, so the owner keeps every right, including the search
    // bit folders need.
    const auto open = fs::perms::group_all | fs::perms::others_all;
    std::error_code ec;
    fs::permissions(root, open, fs::perm_options::remove, ec);
    // Errors are collected, not thrown: a failed iteration step ends the loop, and a failed change
    // on one entry is passed over.
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code statusError, changeError;
        auto status = it->symlink_status(statusError);
        // A link is left alone: its own mode means nothing, and what it points at is not ours.
        if (statusError || fs::is_symlink(status) || (status.permissions() & open) == fs::perms::none)
            continue;
        // Entries already private were skipped above, so only open ones are changed.
        fs::permissions(it->path(), open, fs::perm_options::remove, changeError);
    }
}

}  // namespace

ServiceStore::ServiceStore(std::filesystem::path dataDir, std::string merchantKey)
    : dataDir_(std::move(dataDir)), merchantKey_(std::move(merchantKey)) {
    // These overloads throw on failure, so a data folder that cannot be made stops construction.
    std::filesystem::create_directories(dataDir_ / "uploads");
    std::filesystem::create_directories(dataDir_ / "apps");
    std::filesystem::create_directories(dataDir_ / "merchant");
    // Runs after the folders exist, so newly made ones are covered as well as old ones.
    MakePrivate(dataDir_);
    Load();
}

std::filesystem::path ServiceStore::UploadFile(const std::string& contentId) const {
    // Holds the bytes received so far for one content id.
    return dataDir_ / "uploads" / (contentId + ".zip.part");
}

std::filesystem::path ServiceStore::AppFolder(long long id) const {
    return dataDir_ / "apps" / std::to_string(id);
}

void ServiceStore::Load() {
    for (const auto& r : ReadRecords(dataDir_ / "accounts.tsv"))
        if (r.size() >= 3) accounts_.push_back({r[0], r[1], r[2]});
    for (const auto& r : ReadRecords(dataDir_ / "apps.tsv")) {
        if (r.size() < 8) continue;
        // Field order: id, user, content id, name, picture name, picture file, size, bought flag;
        // SaveApps writes the same order.
        apps_.push_back({Number(r[0]), r[1], r[2], r[3], r[4], r[5], Number(r[6]), r[7] == "1"});
    }
    for (const auto& r : ReadRecords(dataDir_ / "pending.tsv"))
        if (r.size() >= 3) pending_.push_back({r[0], r[1], Number(r[2])});
    for (const auto& r : ReadRecords(dataDir_ / "uploads.tsv"))
        if (r.size() >= 3) uploads_.push_back({r[0], {Number(r[1]), r[2] == "1"}});
    for (const auto& r : ReadRecords(dataDir_ / "counters.tsv")) {
        if (r.size() < 2) continue;
        // The saved counters and the largest stored ids both raise the next id, so a lost or stale
        // counters file cannot cause reuse: with user 10005 on file and a counter of 10003, the
        // next user gets 10006.
        if (r[0] == "nextUserId") nextUserId_ = std::max(nextUserId_, Number(r[1]));
        if (r[0] == "nextAppId") nextAppId_ = std::max(nextAppId_, Number(r[1]));
    }
    for (const auto& a : accounts_) nextUserId_ = std::max(nextUserId_, Number(a.userId) + 1);
    for (const auto& a : apps_) nextAppId_ = std::max(nextAppId_, a.id + 1);
}

bool ServiceStore::SaveAccounts() const {
    std::vector<std::vector<std::string>> records;
    for (const auto& a : accounts_) records.push_back({a.userId, a.name, a.passwordDigest});
    return WriteRecords(dataDir_ / "accounts.tsv", records);
}

bool ServiceStore::SaveApps() const {
    std::vector<std::vector<std::string>> records;
    for (const auto& a : apps_)
        records.push_back({std::to_string(a.id), a.userId, a.contentId, a.name, a.pictureName,
                           a.pictureFile, std::to_string(a.size), a.bought ? "1" : "0"});
    return WriteRecords(dataDir_ / "apps.tsv", records);
}

bool ServiceStore::SavePending() const {
    std::vector<std::vector<std::string>> records;
    for (const auto& p : pending_) records.push_back({p.contentId, p.userId, std::to_string(p.dueMs)});
    return WriteRecords(dataDir_ / "pending.tsv", records);
}

bool ServiceStore::SaveUploads() const {
    std::vector<std::vector<std::string>> records;
    for (const auto& [id, u] : uploads_)
        records.push_back({id, std::to_string(u.size), u.announced ? "1" : "0"});
    return WriteRecords(dataDir_ / "uploads.tsv", records);
}

bool ServiceStore::SaveCounters() const {
    return WriteRecords(dataDir_ / "counters.tsv",
                        {{"nextUserId", std::to_string(nextUserId_)},
                         {"nextAppId", std::to_string(nextAppId_)}});
}

std::optional<Account> ServiceStore::Register(const std::string& name,
                                              const std::string& passwordDigest) {
    std::lock_guard lock(mutex_);
    for (const auto& a : accounts_)
        if (a.name == name) return std::nullopt;
    // Names are unique, checked above under the same lock; the id is taken here, then the counter
    // is saved before the account list.
    Account account{std::to_string(nextUserId_++), name, passwordDigest};
    accounts_.push_back(account);
    SaveCounters();
    SaveAccounts();
    return account;
}

std::optional<Account> ServiceStore::FindAccountByName(const std::string& name) const {
    std::lock_guard lock(mutex_);
    for (const auto& a : accounts_)
        if (a.name == name) return a;
    return std::nullopt;
}

bool ServiceStore::HasUser(const std::string& userId) const {
    std::lock_guard lock(mutex_);
    return std::any_of(accounts_.begin(), accounts_.end(),
                       [&](const Account& a) { return a.userId == userId; });
}

std::optional<UploadState> ServiceStore::Upload(const std::string& contentId) const {
    std::lock_guard lock(mutex_);
    for (const auto& [id, u] : uploads_)
        if (id == contentId) return u;
    return std::nullopt;
}

void ServiceStore::SetUpload(const std::string& contentId, const UploadState& state) {
    std::lock_guard lock(mutex_);
    // Replaces the state of a known id in place, otherwise appends a new entry below.
    for (auto& [id, u] : uploads_)
        if (id == contentId) {
            u = state;
            SaveUploads();
            return;
        }
    uploads_.push_back({contentId, state});
    SaveUploads();
}

void ServiceStore::DropUpload(const std::string& contentId) {
    std::lock_guard lock(mutex_);
    // An unknown id changes nothing, yet the file is still rewritten.
    std::erase_if(uploads_, [&](const auto& u) { return u.first == contentId; });
    SaveUploads();
}

void ServiceStore::AddPending(const PendingBuild& build) {
    std::lock_guard lock(mutex_);
    pending_.push_back(build);
    SavePending();
}

std::vector<PendingBuild> ServiceStore::Pending() const {
    std::lock_guard lock(mutex_);
    return pending_;
}

bool ServiceStore::IsPendingOrBuilt(const std::string& contentId) const {
    std::lock_guard lock(mutex_);
    // True while a build waits and after it is listed, so both stages count as taken.
    return std::any_of(pending_.begin(), pending_.end(),
                       [&](const PendingBuild& p) { return p.contentId == contentId; }) ||
           std::any_of(apps_.begin(), apps_.end(),
                       [&](const PublishedApp& a) { return a.contentId == contentId; });
}

long long ServiceStore::ReserveAppId() {
    std::lock_guard lock(mutex_);
    // Saved at once, so after a restart the same id is not handed out again.
    long long id = nextAppId_++;
    SaveCounters();
    return id;
}

void ServiceStore::FinishBuild(const PublishedApp& app) {
    std::lock_guard lock(mutex_);
    apps_.push_back(app);
    // Listing and forgetting happen under one lock, so no reader sees the app both pending and
    // built, or neither.
    std::erase_if(pending_, [&](const PendingBuild& p) { return p.contentId == app.contentId; });
    SaveApps();
    SavePending();
}

void ServiceStore::DropPending(const std::string& contentId) {
    std::lock_guard lock(mutex_);
    std::erase_if(pending_, [&](const PendingBuild& p) { return p.contentId == contentId; });
    SavePending();
}

std::vector<PublishedApp> ServiceStore::AppsAfter(const std::string& userId, long long afterId) const {
    std::lock_guard lock(mutex_);
    std::vector<PublishedApp> out;
    for (const auto& a : apps_)
        if (a.userId == userId && a.id > afterId) out.push_back(a);
    // Sorted by id, lowest first, whatever order apps_ holds.
    std::sort(out.begin(), out.end(), [](const auto& x, const auto& y) { return x.id < y.id; });
    return out;
}

std::optional<PublishedApp> ServiceStore::App(long long id) const {
    std::lock_guard lock(mutex_);
    for (const auto& a : apps_)
        if (a.id == id) return a;
    return std::nullopt;
}

std::optional<PublishedApp> ServiceStore::AppByContentId(const std::string& contentId) const {
    std::lock_guard lock(mutex_);
    for (const auto& a : apps_)
        if (a.contentId == contentId) return a;
    return std::nullopt;
}

bool ServiceStore::SetBought(long long id, bool bought) {
    std::lock_guard lock(mutex_);
    for (auto& a : apps_)
        if (a.id == id) {
            a.bought = bought;
            // Reports whether the save succeeded; an unknown id gives false and writes nothing.
            return SaveApps();
        }
    return false;
}

bool ServiceStore::DeleteApp(long long id) {
    std::lock_guard lock(mutex_);
    auto before = apps_.size();
    std::erase_if(apps_, [&](const PublishedApp& a) { return a.id == id; });
    // An unknown id gives false with nothing saved or removed.
    if (apps_.size() == before) return false;
    SaveApps();
    std::error_code ec;
    // The folder is removed after the list is saved; a failed removal is ignored.
    std::filesystem::remove_all(dataDir_ / "apps" / std::to_string(id), ec);
    return true;
}

MerchantSettings ServiceStore::Merchant(const std::string& userId) const {
    std::lock_guard lock(mutex_);
    MerchantSettings m;
    // The id becomes part of a file name, so only letters, digits, '_' and '-' pass, which keeps
    // names such as "../x" out of the merchant folder. A refused id, or a missing, unopenable or
    // short record, gives the defaults.
    if (!IsPlainToken(userId)) return m;
    auto sealed = ReadWhole(dataDir_ / "merchant" / (userId + ".bin"));
    std::string plain;
    if (!sealed || !Open(merchantKey_, *sealed, plain)) return m;
    auto f = SplitFields(plain);
    // The six fields are read in the order SetMerchant joins them.
    if (f.size() < 6) return m;
    m.isActing = f[0];
    m.hasOwnAccount = f[1] == "1";
    m.partner = f[2];
    m.seller = f[3];
    m.privateKey = f[4];
    m.publicKey = f[5];
    return m;
}

bool ServiceStore::SetMerchant(const std::string& userId, const MerchantSettings& m) {
    std::lock_guard lock(mutex_);
    if (!IsPlainToken(userId)) return false;
    // The merchant's keys are secrets: they rest encrypted, never in the clear.
    std::string plain = JoinFields({m.isActing, m.hasOwnAccount ? "1" : "0", m.partner, m.seller,
                                    m.privateKey, m.publicKey});
    // Seal draws a fresh random IV each time, so writing the same settings twice gives different
    // files.
    return WriteAtomically(dataDir_ / "merchant" / (userId + ".bin"), Seal(merchantKey_, plain));
}

}  // namespace devservice
