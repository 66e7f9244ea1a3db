#pragma once
// A small client of the development service for its tests: the requests as the publishing
// client sends them (query values percent-encoded from code page 936, chunked POST bodies),
// built with OpenSSL and cpp-httplib only.
#include <httplib.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/platform/DevServiceProcess.h"

namespace vell::test {

std::string Md5Hex(const std::string& bytes);
std::string Sha256Hex(const std::string& bytes);
std::string ToCp936(const std::string& utf8);
// Every byte except letters, digits and "-._~" as %XX.
std::string PercentEncode(const std::string& bytes);
// IV + AES-128-CBC (PKCS#7) under MD5(SHA-1(keyText)).
std::string SealWithText(const std::string& keyText, const std::string& plain);
bool OpenWithText(const std::string& keyText, const std::string& sealed, std::string& plain);

// Text of Response/<name>, or nothing when missing.
std::optional<std::string> ReplyText(const std::string& xml, const std::string& path);

struct UploadStep {
    std::string status;  // Response/Payload/StatusCode, empty when the reply had none
    long long offset = -1;
    bool transferFailed = false;  // the connection was cut or no reply came
};

struct AppSpec {
    std::string contentId;
    std::string name = "Test app";
    std::string picture = "pic.png";
    std::string pictureBytes = "\x89PNG fake picture";
    std::string filler;  // an extra stored entry, to make the archive large
};
// An app archive as the client uploads it: ebooks.xml encrypted under the ContentId's key,
// the picture, and the filler.
void WriteAppArchive(const std::filesystem::path& path, const AppSpec& spec);
std::string UploadRequestXml(const std::string& contentId, long long size);

class ServiceClient {
public:
    explicit ServiceClient(const DevServiceProcess& service);
    httplib::Client& http() { return client_; }

    httplib::Result Get(const std::string& target);
    // Returns status and user id (empty when missing); status is the HTTP code when not 200.
    std::pair<std::string, std::string> Register(const std::string& name, const std::string& password);
    std::pair<std::string, std::string> Login(const std::string& name, const std::string& password,
                                              int checkCode = 4711);
    UploadStep PostUpload(const std::string& target, const std::string& body);
    UploadStep Step1(const std::string& contentId, long long size);
    UploadStep Step2(const std::string& contentId, const std::string& userId, const std::string& bytes);
    // The client's retry loop: step 1, then step 2 from the offset, until "1" or the attempts
    // are used up. Returns the number of attempts, or -1.
    int UploadAll(const std::string& contentId, const std::string& userId, const std::string& archive, int maxAttempts);
    // Polls the list until it holds an app newer than afterId, for at most ten seconds.
    std::string WaitForList(const std::string& userId, long long afterId);

private:
    int port_;
    httplib::Client client_;
};

}  // namespace vell::test
