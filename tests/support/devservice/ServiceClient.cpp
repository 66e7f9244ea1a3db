/*
 * Test client for a development service process, speaking HTTP to the service's port. User names
 * and passwords are converted to CP936 and percent-encoded before they go into query strings.
 * Fields are read out of XML replies by a slash-separated element path. An upload takes two posts:
 * Step1 announces the content id and size and gets an offset back, then Step2 sends the archive
 * from that offset; UploadAll repeats the pair until Step2 reports status "1". Sealing uses
 * AES-128-CBC with a random IV in front, keyed by the MD5 of the SHA-1 of a key text;
 * WriteAppArchive seals an app's manifest under its content id.
 */
#include "support/devservice/ServiceClient.h"

#include <iconv.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <tinyxml.h>

#include <chrono>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/platform/ZipWriter.h"

namespace vell::test {
namespace {

// Returns the raw digest bytes, as many as the algorithm gives (16 for MD5, 20 for SHA-1, 32 for
// SHA-256); EVP_MAX_MD_SIZE covers them all.
std::string Digest(const EVP_MD* md, const std::string& bytes) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(bytes.data(), bytes.size(), out, &n, md, nullptr);
    return std::string(reinterpret_cast<char*>(out), n);
}

// Two lowercase digits per byte, high half first: byte 0xA5 becomes "a5".
std::string Hex(const std::string& bytes) {
    static const char d[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += d[c >> 4];
        out += d[c & 15];
    }
    return out;
}

// OpenSSL's default PKCS#7 padding is in force, so encrypting adds 1 to 16 bytes; the extra 32
// bytes of room cover that. On failure `out` is emptied and false returned. Key and IV must each
// hold 16 bytes.
bool Cipher(bool encrypt, const std::string& key, const std::string& iv, const std::string& in, std::string& out) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    out.assign(in.size() + 32, '\0');
    int a = 0, b = 0;
    auto o = reinterpret_cast<unsigned char*>(out.data());
    bool ok = EVP_CipherInit_ex(ctx, EVP_aes_128_cbc(), nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                                reinterpret_cast<const unsigned char*>(iv.data()), encrypt) == 1 &&
              EVP_CipherUpdate(ctx, o, &a, reinterpret_cast<const unsigned char*>(in.data()),
                               static_cast<int>(in.size())) == 1 &&
              EVP_CipherFinal_ex(ctx, o + a, &b) == 1;
    EVP_CIPHER_CTX_free(ctx);
    out.resize(ok ? static_cast<size_t>(a + b) : 0);
    return ok;
}

// Quotes pass through unchanged, so the result suits element text only.
std::string EscapeXml(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '&') out += "&amp;";
        else if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else out += c;
    }
    return out;
}
// 16 raw bytes, the AES-128 key, derived the same way as Md5OfSha1 in the crypto checks.
std::string KeyOf(const std::string& text) { return Digest(EVP_md5(), Digest(EVP_sha1(), text)); }

}  // namespace

std::string Md5Hex(const std::string& bytes) { return Hex(Digest(EVP_md5(), bytes)); }
std::string Sha256Hex(const std::string& bytes) { return Hex(Digest(EVP_sha256(), bytes)); }

// UTF-8 spends at least as many bytes per character as CP936, so twice the input length plus a
// little always fits. Throws when a character has no CP936 form or the input is not valid UTF-8.
std::string ToCp936(const std::string& utf8) {
    iconv_t cd = iconv_open("CP936", "UTF-8");
    std::string out(utf8.size() * 2 + 4, '\0');
    char* in = const_cast<char*>(utf8.data());
    size_t inLeft = utf8.size(), outLeft = out.size();
    char* o = out.data();
    size_t r = iconv(cd, &in, &inLeft, &o, &outLeft);
    iconv_close(cd);
    if (r == static_cast<size_t>(-1)) throw std::runtime_error("not convertible to CP936");
    out.resize(out.size() - outLeft);
    return out;
}

// Unreserved URI characters stay as they are and every other byte becomes %XX in upper case, so a
// space gives "%20". The 4-byte buffer holds '%', two digits and the terminator.
std::string PercentEncode(const std::string& bytes) {
    std::string out;
    char buf[4];
    for (unsigned char c : bytes) {
        if (isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            std::snprintf(buf, sizeof buf, "%%%02X", c);
            out += buf;
        }
    }
    return out;
}

// The result is the IV followed by the ciphertext: a 5-byte plain text pads to one block, giving
// 32 bytes.
std::string SealWithText(const std::string& keyText, const std::string& plain) {
    std::string iv(16, '\0');
    RAND_bytes(reinterpret_cast<unsigned char*>(iv.data()), 16);
    std::string cipher;
    Cipher(true, KeyOf(keyText), iv, plain, cipher);
    return iv + cipher;
}

bool OpenWithText(const std::string& keyText, const std::string& sealed, std::string& plain) {
    // A sealed text needs the IV plus at least one whole block; any other length is refused before
    // OpenSSL is called.
    if (sealed.size() < 32 || sealed.size() % 16 != 0) return false;
    return Cipher(false, KeyOf(keyText), sealed.substr(0, 16), sealed.substr(16), plain);
}

// The path starts below the root element and takes the first child of each name:
// "Payload/StatusCode" looks inside the root's Payload child. Returns an empty string for an
// element without text, and nullopt when parsing fails or a step is missing.
std::optional<std::string> ReplyText(const std::string& xml, const std::string& path) {
    TiXmlDocument doc;
    doc.Parse(xml.c_str(), nullptr, TIXML_ENCODING_UTF8);
    TiXmlNode* node = doc.RootElement();
    if (doc.Error() || !node) return std::nullopt;
    std::stringstream parts(path);
    std::string part;
    while (node && std::getline(parts, part, '/')) node = node->FirstChildElement(part.c_str());
    if (!node) return std::nullopt;
    // The node is always an element here, because it came from RootElement or FirstChildElement.
    const char* text = node->ToElement()->GetText();
    return text ? std::string(text) : std::string();
}

void WriteAppArchive(const std::filesystem::path& path, const AppSpec& spec) {
    std::string manifest =
        "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<Content version=\"0.1.0\">\n\t<Name>" + EscapeXml(spec.name) +
        "</Name>\n\t<Price>3</Price>\n\t<PresentationNum>1</PresentationNum>\n\t<Picture>" + spec.picture +
        "</Picture>\n\t<eBooks />\n\t<ContentId>" + spec.contentId +
        "</ContentId>\n\t<ContentKey>00112233445566778899aabbccddeeff</ContentKey>\n"
        "\t<AndroidApp>1</AndroidApp>\n\t<iOSApp>0</iOSApp>\n\t<WindowPhoneApp>0</WindowPhoneApp>\n</Content>\n";
    // The manifest is sealed under the content id, so only a reader that knows that id can open
    // it.
    std::vector<ZipEntry> entries = {{"ebooks.xml", SealWithText(spec.contentId, manifest), true}};
    // The picture and filler entries are added only when their names or bytes are non-empty.
    if (!spec.picture.empty()) entries.push_back({spec.picture, spec.pictureBytes, true});
    if (!spec.filler.empty()) entries.push_back({"filler.bin", spec.filler, true});
    WriteZip(path, entries);
}

std::string UploadRequestXml(const std::string& contentId, long long size) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\" ?>\n<Request>\n"
           "    <Payload command=\"upload_ebooks\" ver=\"0.1.0\">\n        <ContentId>" +
           contentId + "</ContentId>\n        <Size>" + std::to_string(size) +
           "</Size>\n        <Uid></Uid>\n    </Payload>\n</Request>\n";
}

ServiceClient::ServiceClient(const DevServiceProcess& service)
    : port_(service.port()), client_("127.0.0.1", service.port()) {
    // Replies may take up to 30 seconds before a read gives up.
    client_.set_read_timeout(30, 0);
}

httplib::Result ServiceClient::Get(const std::string& target) { return client_.Get(target.c_str()); }

std::pair<std::string, std::string> ServiceClient::Register(const std::string& name, const std::string& password) {
    auto res = Get("/vell/register.do?ver=1.0.0&vellstreamun=" + PercentEncode(ToCp936(name)) +
                   "&vellstreampwd=" + PercentEncode(ToCp936(password)));
    // No response at all is reported as "404"; a missing status element in a 200 reply gives
    // "-100".
    if (!res) return {"404", ""};
    if (res->status != 200) return {std::to_string(res->status), ""};
    return {ReplyText(res->body, "status").value_or("-100"), ReplyText(res->body, "userid").value_or("")};
}

std::pair<std::string, std::string> ServiceClient::Login(const std::string& name, const std::string& password,
                                                         int checkCode) {
    std::string k = std::to_string(checkCode);
    // The password itself is never sent. The digest is the hex MD5 of the hex MD5 of the CP936
    // password with the decimal check code appended, so code 42 appends "42".
    std::string digest = Md5Hex(Md5Hex(ToCp936(password)) + k);
    auto res = Get("/vell/login.do?ver=1.0.0&LoginType=book&vellstreamun=" + PercentEncode(ToCp936(name)) +
                   "&vellstreampwd=" + digest + "&checkcode=" + k);
    if (!res) return {"404", ""};
    if (res->status != 200) return {std::to_string(res->status), ""};
    return {ReplyText(res->body, "status").value_or("-100"), ReplyText(res->body, "userid").value_or("")};
}

UploadStep ServiceClient::PostUpload(const std::string& target, const std::string& body) {
    // A fresh connection per request, as a cut one cannot be reused.
    httplib::Client client("127.0.0.1", port_);
    client.set_read_timeout(30, 0);
    // The body is offered in 64 KiB pieces. The provider is called with the count already written
    // and finishes the stream once that count reaches the body's length.
    size_t chunk = 64 * 1024;
    auto res = client.Post(
        target.c_str(),
        [&](size_t offset, httplib::DataSink& sink) {
            if (offset >= body.size()) {
                sink.done();
                return true;
            }
            return sink.write(body.data() + offset, std::min(chunk, body.size() - offset));
        },
        "application/x-www-form-urlencoded");
    UploadStep step;
    if (!res || res->status != 200) {
        step.transferFailed = true;
        return step;
    }
    step.status = ReplyText(res->body, "Payload/StatusCode").value_or("");
    auto offset = ReplyText(res->body, "Payload/Offset");
    // atoll yields 0 when the offset text is not a number.
    if (offset) step.offset = std::atoll(offset->c_str());
    return step;
}

UploadStep ServiceClient::Step1(const std::string& contentId, long long size) {
    return PostUpload("/uploadEbooksZip.do?ver=0.1.0&style=1", UploadRequestXml(contentId, size));
}

UploadStep ServiceClient::Step2(const std::string& contentId, const std::string& userId, const std::string& bytes) {
    return PostUpload("/uploadEbooksZip.do?ver=0.1.0&style=2&name=" + contentId + "&uid=" + userId, bytes);
}

int ServiceClient::UploadAll(const std::string& contentId, const std::string& userId, const std::string& archive,
                             int maxAttempts) {
    // Returns the 1-based number of the attempt whose Step2 succeeded, or -1 after maxAttempts; a
    // count of zero or less gives -1 straight away.
    for (int attempt = 1; attempt <= maxAttempts; ++attempt) {
        auto first = Step1(contentId, static_cast<long long>(archive.size()));
        // A failed transfer or an offset outside the archive skips Step2 and starts the next
        // attempt.
        if (first.transferFailed || first.offset < 0 || first.offset > static_cast<long long>(archive.size())) continue;
        // Only the bytes the service lacks are sent: for a 100-byte archive and offset 40, the
        // last 60 bytes.
        auto second = Step2(contentId, userId, archive.substr(static_cast<size_t>(first.offset)));
        if (second.status == "1") return attempt;
    }
    return -1;
}

std::string ServiceClient::WaitForList(const std::string& userId, long long afterId) {
    // Polls every 50 ms for up to 10 seconds. It returns the first body that mentions an appInfo
    // element; otherwise it returns the last 200 body, or an empty string when no such reply came.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::string body;
    while (std::chrono::steady_clock::now() < deadline) {
        auto res = Get("/vell/listapp.do?ver=1.0.0&vellstreamun=" + userId + "&cid=" + std::to_string(afterId));
        if (res && res->status == 200) {
            body = res->body;
            if (body.find("<appInfo") != std::string::npos) return body;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return body;
}

}  // namespace vell::test
