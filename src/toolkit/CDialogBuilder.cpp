/*
 * Turns a skin into a control tree. Create takes either XML text or a file name, which it reads
 * under the resource folder, and passes the text to CreateFromText. That function parses it with
 * TinyXML. A Window root hands its attributes, fonts and default attribute lists to the manager
 * and builds its first control element; any other root is built directly. Building is recursive:
 * the built-in factories are tried first, then the callback. Each call records its failure reason
 * in m_sError for GetLastError.
 */
#include "CDialogBuilder.h"

#include "CButtonUI.h"
#include "CContainerUI.h"
#include "CEditUI.h"
#include "CHorizontalLayoutUI.h"
#include "CLabelUI.h"
#include "CListContainerElementUI.h"
#include "CListUI.h"
#include "COptionUI.h"
#include "CPaintManagerUI.h"
#include "CProgressUI.h"
#include "CTabLayoutUI.h"
#include "CTextUI.h"
#include "CTileLayoutUI.h"
#include "CVerticalLayoutUI.h"
#include "UIAttributes.h"

#include "platform/FileSystem.h"

#include <tinyxml.h>

#include <algorithm>
#include <functional>

namespace vell {

namespace {

// Gives an empty string for a missing attribute, so the parsers never see a null pointer.
std::string Attr(const TiXmlElement* e, const char* name) {
    const char* v = e->Attribute(name);
    return v ? v : "";
}

// Unknown names are ignored, and a value that fails to parse leaves that manager setting as it
// was.
void ApplyWindowAttributes(const TiXmlElement* root, CPaintManagerUI* manager) {
    if (!manager) return;
    for (const TiXmlAttribute* a = root->FirstAttribute(); a; a = a->Next()) {
        std::string name = a->Name(), value = a->Value() ? a->Value() : "";
        if (name == "size") {
            if (auto s = ParseSize(value)) manager->SetInitSize(s->cx, s->cy);
        } else if (name == "caption") {
            if (auto rc = ParseRect(value)) manager->SetCaptionRect(*rc);
        } else if (name == "sizebox") {
            if (auto rc = ParseRect(value)) manager->SetSizeBox(*rc);
        } else if (name == "roundcorner") {
            if (auto s = ParseSize(value)) manager->SetRoundCorner(s->cx, s->cy);
        } else if (name == "mininfo") {
            if (auto s = ParseSize(value)) manager->SetMinInfo(s->cx, s->cy);
        } else if (name == "maxinfo") {
            if (auto s = ParseSize(value)) manager->SetMaxInfo(s->cx, s->cy);
        } else if (name == "defaultfontcolor") {
            if (auto c = ParseColor(value)) manager->SetDefaultFontColor(*c);
        } else if (name == "disabledfontcolor") {
            if (auto c = ParseColor(value)) manager->SetDefaultDisabledColor(*c);
        }
    }
}

}  // namespace

CControlUI* CDialogBuilder::CreateControlByClass(const std::string& className) {
    std::string name = className;
    // Only a name longer than two characters loses a trailing "UI": "ButtonUI" becomes "Button",
    // while "UI" alone stays "UI" and finds no factory. Matching is case-sensitive.
    if (name.size() > 2 && name.compare(name.size() - 2, 2, "UI") == 0) name.resize(name.size() - 2);
    // Built once on first use; each factory returns a new heap control.
    static const std::map<std::string, std::function<CControlUI*()>> factories = {
        {"Control", [] { return new CControlUI; }},
        {"Container", [] { return new CContainerUI; }},
        {"VerticalLayout", [] { return new CVerticalLayoutUI; }},
        {"HorizontalLayout", [] { return new CHorizontalLayoutUI; }},
        {"TabLayout", [] { return new CTabLayoutUI; }},
        {"TileLayout", [] { return new CTileLayoutUI; }},
        {"List", [] { return new CListUI; }},
        {"ListContainerElement", [] { return new CListContainerElementUI; }},
        {"Button", [] { return new CButtonUI; }},
        {"Option", [] { return new COptionUI; }},
        {"Label", [] { return new CLabelUI; }},
        {"Text", [] { return new CTextUI; }},
        {"Edit", [] { return new CEditUI; }},
        {"Progress", [] { return new CProgressUI; }},
    };
    auto it = factories.find(name);
    return it == factories.end() ? nullptr : it->second();
}

CControlUI* CDialogBuilder::Create(const std::string& skin, const std::string&, IDialogBuilderCallback* callback,
                                   CPaintManagerUI* manager, CControlUI* parent) {
    std::string text = skin;
    // Text that starts like XML is the skin itself; anything else names a file.
    auto first = text.find_first_not_of(" \t\r\n");
    // Empty or blank text takes the file branch.
    if (first == std::string::npos || text[first] != '<') {
        std::string name = skin;
        // Backslashes become slashes and only a leading '/' counts as absolute. For example,
        // "skins\main.xml" becomes folder + "skins/main.xml".
        std::replace(name.begin(), name.end(), '\\', '/');
        const std::string folder = manager ? manager->GetResourceFolder() : CPaintManagerUI::GetResourcePath();
        std::string path = (!name.empty() && name[0] == '/') ? name : folder + name;
        auto data = LoadFile(path);
        if (!data) {
            m_sError = "cannot read skin file " + path;
            return nullptr;
        }
        text.assign(data->begin(), data->end());
    }
    return CreateFromText(text, callback, manager, parent);
}

CControlUI* CDialogBuilder::CreateFromText(const std::string& xml, IDialogBuilderCallback* callback,
                                           CPaintManagerUI* manager, CControlUI* parent) {
    // Cleared so each parse starts fresh; build relies on an empty message to keep only the first
    // unknown class.
    m_sError.clear();
    TiXmlDocument doc;
    doc.Parse(xml.c_str(), nullptr, TIXML_ENCODING_UTF8);
    if (doc.Error()) {
        m_sError = std::string("skin is not well-formed: ") + doc.ErrorDesc() + " (line " +
                   std::to_string(doc.ErrorRow()) + ")";
        return nullptr;
    }
    TiXmlElement* root = doc.RootElement();
    if (!root) {
        m_sError = "skin has no root element";
        return nullptr;
    }

    // Builds one element and its children; nullptr for an unknown class (skipped).
    std::function<CControlUI*(const TiXmlElement*)> build = [&](const TiXmlElement* e) -> CControlUI* {
        std::string cls = e->Value();
        CControlUI* control = CreateControlByClass(cls);
        // The callback is asked only for names the built-in factories do not know.
        if (!control && callback) control = callback->CreateControl(cls);
        if (!control) {
            // An unknown child is skipped while its parent is still returned, so a non-null result
            // can come with a non-empty GetLastError.
            if (m_sError.empty()) m_sError = "unknown control class " + cls;
            return nullptr;
        }
        // Children first, so that attributes about them (a tab's selected page) find them.
        if (auto* container = As<CContainerUI>(control)) {
            for (const TiXmlElement* c = e->FirstChildElement(); c; c = c->NextSiblingElement())
                if (CControlUI* child = build(c)) container->Add(child);
        }
        // Defaults are looked up by the element name as written, and they are applied before the
        // element's own attributes so that the element's attributes override them.
        if (manager) {
            std::string defaults = manager->GetDefaultAttributeList(cls);
            if (!defaults.empty()) control->ApplyAttributeList(defaults);
        }
        for (const TiXmlAttribute* a = e->FirstAttribute(); a; a = a->Next())
            control->SetAttribute(a->Name(), a->Value() ? a->Value() : "");
        return control;
    };

    CControlUI* result = nullptr;
    if (std::string(root->Value()) == "Window") {
        ApplyWindowAttributes(root, manager);
        // Counts Font elements by position. An id attribute replaces the position for that font
        // only, and the counter still advances: Font, Font id="5", Font get ids 0, 5, 2.
        int fontIndex = 0;
        for (const TiXmlElement* e = root->FirstChildElement(); e; e = e->NextSiblingElement()) {
            std::string tag = e->Value();
            if (tag == "Font") {
                TFontInfo font;
                font.name = Attr(e, "name");
                // A size below 1 is raised to 1; a missing or unparsable size leaves the TFontInfo
                // default.
                if (auto n = ParseInt(Attr(e, "size"))) font.size = std::max(1, *n);
                font.bold = ParseBool(Attr(e, "bold"));
                font.underline = ParseBool(Attr(e, "underline"));
                font.italic = ParseBool(Attr(e, "italic"));
                int id = fontIndex;
                if (auto n = ParseInt(Attr(e, "id"))) id = *n;
                ++fontIndex;
                // Without a manager, fonts and defaults are parsed but dropped.
                if (manager) manager->AddFont(id, font, ParseBool(Attr(e, "default")));
            } else if (tag == "Default") {
                if (manager) manager->AddDefaultAttributeList(Attr(e, "name"), Attr(e, "value"));
            } else if (tag == "Image") {
                // Images are loaded when first drawn.
            } else if (!result) {
                // Only the first control element under Window is built; any later ones are
                // ignored.
                result = build(e);
            }
        }
        // Set only when no earlier error explains the missing control.
        if (!result && m_sError.empty()) m_sError = "skin has no control";
    } else {
        result = build(root);
    }
    if (result && parent) {
        // A parent that is not a container leaves the result unattached, and it is still returned.
        if (auto* container = As<CContainerUI>(parent)) container->Add(result);
    }
    return result;
}

const std::string& CDialogBuilder::GetLastError() const { return m_sError; }

}  // namespace vell
