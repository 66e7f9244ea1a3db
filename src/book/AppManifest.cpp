/*
 * Turns an app's details and book list into an XML manifest, encrypts it, and reads it back from
 * disk. SetAppFields and AddBookEntry fill an AppContent, and PrintAppManifest prints it as
 * tab-indented XML. WriteAppManifest encrypts that text with a key derived from the ContentId and
 * saves the 16-byte IV followed by the ciphertext. ReadAppManifest runs the same steps in reverse:
 * it checks the file's kind and size, decrypts with the caller's ContentId, and checks the XML. It
 * then requires a Content root whose ContentId matches and fills `app` only when every check
 * passes.
 */
#include "AppManifest.h"

#include <tinyxml.h>

#include "platform/FileSystem.h"
#include "platform/XmlGuard.h"

namespace vell {

namespace {

// Once linked, the element and its text belong to `parent` and are freed with the document. The
// element is returned so callers could add attributes to it.
TiXmlElement* AddTextElement(TiXmlElement* parent, const char* name, const std::string& text) {
    auto* e = new TiXmlElement(name);
    e->LinkEndChild(new TiXmlText(text.c_str()));
    parent->LinkEndChild(e);
    return e;
}

// A manifest lists every book of an app with a description each; this leaves room for
// thousands of them and still refuses a file that cannot be one.
constexpr std::uint64_t kMaxManifestBytes = 64u << 20;

// A null parent, a missing child or a child with no text all give an empty string, so a field left
// out of a manifest reads as empty instead of failing.
std::string ChildText(const TiXmlElement* parent, const char* name) {
    const TiXmlElement* e = parent ? parent->FirstChildElement(name) : nullptr;
    const char* text = e ? e->GetText() : nullptr;
    return text ? text : "";
}

}  // namespace

void SetAppFields(AppContent& app, const std::string& name, const std::string& price,
                  const std::string& presentationNum, const std::string& picture, const std::string& contentId,
                  const std::string& contentKey, const AesIv& iv) {
    app.Name = name;
    app.Price = price;
    app.PresentationNum = presentationNum;
    app.Picture = picture;
    app.ContentId = contentId;
    app.ContentKey = contentKey;
    app.IV = iv;
}

void AddBookEntry(AppContent& app, const std::string& order, const std::string& name, const std::string& picture,
                  const std::string& description, const std::string& size, const std::string& author,
                  const std::string& path) {
    // The braces list path first, not in the parameters' order, so reordering either the fields or
    // the arguments must keep the two matched.
    app.books.push_back(EbookEntry{path, order, name, picture, description, size, author});
}

// ContentId and ContentKey are printed after the book list and are followed by the platform flags.
// ReadAppManifest finds each element by name, so this order matters only to readers that parse by
// position.
std::string PrintAppManifest(const AppContent& app) {
    TiXmlDocument doc;
    doc.LinkEndChild(new TiXmlDeclaration("1.0", "utf-8", ""));
    auto* content = new TiXmlElement("Content");
    content->SetAttribute("version", "0.1.0");
    doc.LinkEndChild(content);
    AddTextElement(content, "Name", app.Name);
    AddTextElement(content, "Price", app.Price);
    AddTextElement(content, "PresentationNum", app.PresentationNum);
    AddTextElement(content, "Picture", app.Picture);
    auto* books = new TiXmlElement("eBooks");
    content->LinkEndChild(books);
    for (const auto& entry : app.books) {
        auto* book = new TiXmlElement("book");
        book->SetAttribute("order", entry.order.c_str());
        books->LinkEndChild(book);
        AddTextElement(book, "name", entry.name);
        AddTextElement(book, "picture", entry.picture);
        AddTextElement(book, "description", entry.description);
        AddTextElement(book, "size", entry.size);
        AddTextElement(book, "author", entry.author);
        AddTextElement(book, "path", entry.path);
    }
    AddTextElement(content, "ContentId", app.ContentId);
    AddTextElement(content, "ContentKey", app.ContentKey);
    // Only an Android app is requested; the service reads these flags as they stand.
    content->LinkEndChild(new TiXmlComment("是否创建Android App "));
    AddTextElement(content, "AndroidApp", "1");
    content->LinkEndChild(new TiXmlComment("是否创建iOS App"));
    AddTextElement(content, "iOSApp", "0");
    content->LinkEndChild(new TiXmlComment("是否创建WP App"));
    AddTextElement(content, "WindowPhoneApp", "0");

    TiXmlPrinter printer;
    printer.SetIndent("\t");
    printer.SetLineBreak("\n");
    doc.Accept(&printer);
    return printer.Str();
}

int WriteAppManifest(const AppContent& app, const fs::path& manifestPath) {
    std::string text = PrintAppManifest(app);
    AesKey key = DeriveKeyFromText(app.ContentId);
    // The buffer holds the IV in its first 16 bytes and the encrypted text after them, which is
    // the layout ReadAppManifest splits apart.
    std::string bytes(16 + PaddedLength(text.size()), '\0');
    std::copy(app.IV.begin(), app.IV.end(), bytes.begin());
    std::size_t length = 0;
    if (EncryptBuffer(key, app.IV, reinterpret_cast<const std::uint8_t*>(text.data()), text.size(),
                      reinterpret_cast<std::uint8_t*>(bytes.data()) + 16, length) != 0)
        return -1;
    // Written whole or not at all, so a manifest holding only the IV never appears.
    return SaveFile(manifestPath, bytes) ? 0 : -1;
}

int ReadAppManifest(const fs::path& manifestPath, const std::string& contentId, AppContent& app, std::string* error) {
    auto fail = [error, &manifestPath](const std::string& why) {
        if (error) *error = manifestPath.filename().string() + " " + why;
        return -1;
    };
    // Asked before opening, so that a FIFO or a device of that name never blocks the reader.
    if (!IsRegularFile(manifestPath)) return fail(Exists(manifestPath) ? "is not a regular file" : "is missing");
    auto size = FileSize(manifestPath);
    if (!size || *size > kMaxManifestBytes) return fail("is too large to be a manifest");
    // The file must hold the 16-byte IV and at least one 16-byte block, and its size after the IV
    // must be a whole number of blocks. For example, 48 bytes passes, while 40 fails because (40 -
    // 16) % 16 = 8.
    if (*size < 32 || (*size - 16) % 16 != 0) return fail("is not an encrypted manifest (" + std::to_string(*size) + " bytes)");
    auto bytes = LoadFile(manifestPath);
    // The size is checked again on the loaded bytes, because the file can change between FileSize
    // and LoadFile.
    if (!bytes || bytes->size() < 32 || (bytes->size() - 16) % 16 != 0) return fail("cannot be read");

    AesIv iv{};
    std::copy(bytes->begin(), bytes->begin() + 16, iv.begin());
    AesKey key = DeriveKeyFromText(contentId);
    std::string text(bytes->size() - 16, '\0');
    std::size_t length = 0;
    int decrypted = DecryptBuffer(key, iv, reinterpret_cast<const std::uint8_t*>(bytes->data()) + 16, text.size(),
                                  reinterpret_cast<std::uint8_t*>(text.data()), length);
    // The derived key is wiped as soon as decryption is done, before either the failure return or
    // the parsing.
    key.fill(0);
    if (decrypted != 0) return fail("does not decrypt with the key of " + contentId);
    // Cuts the text to the decrypted length, so the padding is not passed to the parser.
    text.resize(length);
    if (auto checked = XmlGuard::Check(text, kMaxManifestBytes, XmlGuard::Reading::Utf8); !checked)
        return fail("does not decrypt to XML with the key of " + contentId + ": " + checked.reason);
    TiXmlDocument doc;
    doc.Parse(text.c_str(), nullptr, TIXML_ENCODING_UTF8);
    const TiXmlElement* content = doc.Error() ? nullptr : doc.RootElement();
    if (!content || content->ValueStr() != "Content") return fail("is not an app manifest");
    // Decrypting with this ContentId's key is not enough on its own: the manifest must also name
    // the same ContentId.
    if (ChildText(content, "ContentId") != contentId) return fail("belongs to another app");

    // The manifest is read into a local, so on any later failure the caller's `app` keeps its
    // previous contents.
    AppContent read;
    SetAppFields(read, ChildText(content, "Name"), ChildText(content, "Price"), ChildText(content, "PresentationNum"),
                 ChildText(content, "Picture"), contentId, ChildText(content, "ContentKey"), iv);
    const TiXmlElement* books = content->FirstChildElement("eBooks");
    // The eBooks element is required, but an empty list of books passes here.
    if (!books) return fail("lists no books");
    for (const TiXmlElement* book = books->FirstChildElement("book"); book; book = book->NextSiblingElement("book")) {
        // A book without an order attribute gets an empty order.
        const char* order = book->Attribute("order");
        AddBookEntry(read, order ? order : "", ChildText(book, "name"), ChildText(book, "picture"),
                     ChildText(book, "description"), ChildText(book, "size"), ChildText(book, "author"),
                     ChildText(book, "path"));
    }
    app = std::move(read);
    return 0;
}

}  // namespace vell
