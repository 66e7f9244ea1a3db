#include "AppManifest.h"

#include <tinyxml.h>

#include "platform/FileSystem.h"

namespace vell {

namespace {

TiXmlElement* AddTextElement(TiXmlElement* parent, const char* name, const std::string& text) {
    auto* e = new TiXmlElement(name);
    e->LinkEndChild(new TiXmlText(text.c_str()));
    parent->LinkEndChild(e);
    return e;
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
    app.books.push_back(EbookEntry{path, order, name, picture, description, size, author});
}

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
    std::string bytes(16 + PaddedLength(text.size()), '\0');
    std::copy(app.IV.begin(), app.IV.end(), bytes.begin());
    std::size_t length = 0;
    if (EncryptBuffer(key, app.IV, reinterpret_cast<const std::uint8_t*>(text.data()), text.size(),
                      reinterpret_cast<std::uint8_t*>(bytes.data()) + 16, length) != 0)
        return -1;
    // Written whole or not at all, so a manifest holding only the IV never appears.
    return SaveFile(manifestPath, bytes) ? 0 : -1;
}

}  // namespace vell
