#pragma once
// The service's state: accounts, built and pending apps, partial uploads and merchant settings,
// kept in files under the data folder so that a restart loses nothing. Safe from any thread.
// The folder and its files are for the owner only (0700 and 0600).
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace devservice {

struct Account {
    std::string userId;
    std::string name;  // UTF-8
    // MD5 of the password's code page 936 bytes, in hexadecimal: what the sign-in digest is
    // built from. The password itself is never stored.
    std::string passwordDigest;
};

struct PublishedApp {
    long long id = 0;
    std::string userId;
    std::string contentId;
    std::string name;         // UTF-8, from the app's manifest
    std::string pictureName;  // the name the client caches the picture under
    std::string pictureFile;  // file in the app's folder; empty without a picture
    long long size = 0;       // bytes of the app file
    bool bought = false;
};

struct PendingBuild {
    std::string contentId;
    std::string userId;
    long long dueMs = 0;  // wall clock, milliseconds since the epoch
};

// What the service knows of one upload in progress.
struct UploadState {
    long long size = 0;      // announced by the request document
    bool announced = false;  // an offset was told in step 1 and not yet used by step 2
};

struct MerchantSettings {
    std::string isActing = "1";
    bool hasOwnAccount = false;
    std::string partner, seller, privateKey, publicKey;
};

class ServiceStore {
public:
    // merchantKey encrypts the stored merchant settings.
    ServiceStore(std::filesystem::path dataDir, std::string merchantKey);

    const std::filesystem::path& DataDir() const { return dataDir_; }
    std::filesystem::path UploadFile(const std::string& contentId) const;
    std::filesystem::path AppFolder(long long id) const;

    // Registration: nothing when the name is taken.
    std::optional<Account> Register(const std::string& name, const std::string& passwordDigest);
    std::optional<Account> FindAccountByName(const std::string& name) const;
    bool HasUser(const std::string& userId) const;

    std::optional<UploadState> Upload(const std::string& contentId) const;
    void SetUpload(const std::string& contentId, const UploadState& state);
    void DropUpload(const std::string& contentId);

    void AddPending(const PendingBuild& build);
    std::vector<PendingBuild> Pending() const;
    bool IsPendingOrBuilt(const std::string& contentId) const;
    // A fresh app id, taken when a build finishes so that ids grow in the order apps appear
    // in the list (the client asks only for ids above the largest it shows).
    long long ReserveAppId();
    // Lists the built app (its id reserved before) and forgets its pending build.
    void FinishBuild(const PublishedApp& app);
    void DropPending(const std::string& contentId);

    std::vector<PublishedApp> AppsAfter(const std::string& userId, long long afterId) const;
    std::optional<PublishedApp> App(long long id) const;
    std::optional<PublishedApp> AppByContentId(const std::string& contentId) const;
    bool SetBought(long long id, bool bought);
    bool DeleteApp(long long id);

    MerchantSettings Merchant(const std::string& userId) const;
    bool SetMerchant(const std::string& userId, const MerchantSettings& settings);

private:
    void Load();
    bool SaveAccounts() const;
    bool SaveApps() const;
    bool SavePending() const;
    bool SaveUploads() const;
    bool SaveCounters() const;

    std::filesystem::path dataDir_;
    std::string merchantKey_;
    mutable std::mutex mutex_;
    std::vector<Account> accounts_;
    std::vector<PublishedApp> apps_;
    std::vector<PendingBuild> pending_;
    std::vector<std::pair<std::string, UploadState>> uploads_;
    long long nextUserId_ = 10001;
    long long nextAppId_ = 1;
};

}  // namespace devservice
