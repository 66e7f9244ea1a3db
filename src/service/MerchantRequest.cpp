/*
 * Builds, encrypts and decrypts the merchant exchange. BuildDocument prints the request with
 * TinyXML, and Encrypt puts the 16-byte vector in front of the ciphertext. ReadReply splits a
 * reply the same way, then reads its status texts. KeyFromSettings and NewIv supply the key and a
 * fresh vector for each request.
 */
#include "MerchantRequest.h"

#include <tinyxml.h>

#include <cstring>

#include "XmlText.h"
#include "app/Settings.h"
#include "book/ContentProtection.h"

namespace vell {

namespace {

void AddText(TiXmlElement* parent, const char* name, const std::string& text) {
    // Once linked, the elements are owned by the document, so they are freed when doc goes out of
    // scope.
    auto* e = new TiXmlElement(name);
    e->LinkEndChild(new TiXmlText(text.c_str()));
    parent->LinkEndChild(e);
}

}  // namespace

std::string MerchantRequest::BuildDocument(const std::string& method, const std::string& userId, int agentFlag,
                                           const MerchantValues& values) {
    TiXmlDocument doc;
    doc.LinkEndChild(new TiXmlDeclaration("1.0", "UTF-8", ""));
    auto* root = new TiXmlElement("Request");
    root->SetAttribute("version", "0.1.1");
    doc.LinkEndChild(root);
    AddText(root, "method", method);
    AddText(root, "resultType", "xml");
    AddText(root, "uid", userId);
    AddText(root, "isActing", std::to_string(agentFlag));
    // Only "update" carries the four merchant values; other methods send only the four common
    // fields.
    if (method == "update") {
        AddText(root, "PARTNER", values.partner);
        AddText(root, "SELLER", values.seller);
        AddText(root, "RSA_PRIVATE", values.privateKey);
        AddText(root, "RSA_ALIPAY_PUBLIC", values.publicKey);
    }
    TiXmlPrinter printer;
    doc.Accept(&printer);
    return printer.Str();
}

std::string MerchantRequest::Encrypt(const std::string& document, const Bytes16& key, const Bytes16& iv) {
    // Sized for the vector plus the padded ciphertext, then trimmed to the length EncryptBuffer
    // reports.
    std::string out(16 + PaddedLength(document.size()), '\0');
    std::memcpy(out.data(), iv.data(), 16);
    std::size_t length = 0;
    if (EncryptBuffer(key, iv, reinterpret_cast<const std::uint8_t*>(document.data()), document.size(),
                      reinterpret_cast<std::uint8_t*>(out.data()) + 16, length) != 0)
        return {};
    out.resize(16 + length);
    return out;
}

std::vector<std::string> MerchantRequest::ReadReply(const std::string& reply, const Bytes16& key) {
    std::vector<std::string> values;
    // A reply shorter than the vector cannot hold any ciphertext, so it yields no values.
    if (reply.size() < 16) return values;
    Bytes16 iv;
    std::memcpy(iv.data(), reply.data(), 16);
    // The decrypted text never exceeds the ciphertext, so this buffer is large enough before it is
    // trimmed to the reported length.
    std::string plain(reply.size() - 16, '\0');
    std::size_t length = 0;
    if (DecryptBuffer(key, iv, reinterpret_cast<const std::uint8_t*>(reply.data()) + 16, reply.size() - 16,
                      reinterpret_cast<std::uint8_t*>(plain.data()), length) != 0)
        return values;
    plain.resize(length);
    // Values are read exactly as sent: a key or an account may carry blanks that matter.
    return XmlText::ExactTextsFrom(plain, "Response", "status").value_or(std::vector<std::string>{});
}

MerchantRequest::Bytes16 MerchantRequest::KeyFromSettings() {
    return DeriveKeyFromText(CurrentSettings().merchantPassphrase);
}

MerchantRequest::Bytes16 MerchantRequest::NewIv() {
    Bytes16 iv{};
    GenerateIv(iv);
    return iv;
}

}  // namespace vell
