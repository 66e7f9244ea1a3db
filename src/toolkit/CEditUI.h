#pragma once
// A one-line text field drawn by the toolkit: caret, selection with mouse and Shift+arrows,
// password mode (bullets), a byte limit, read-only mode and text from input methods (committed
// text arrives as UIEVENT_CHAR, composition as UIEVENT_IMECOMPOSE). Sends "textchanged" on every
// change and "return" on Enter.
#include "CLabelUI.h"

namespace vell {

class CEditUI : public CLabelUI {
public:
    CEditUI();
    std::string GetClass() const override;
    void* GetInterface(const std::string& name) override;

    void SetText(const std::string& text) override;
    void SetMaxChar(UINT max);  // in characters; 0: no limit
    UINT GetMaxChar() const;
    void SetReadOnly(bool readOnly);
    bool IsReadOnly() const;
    void SetPasswordMode(bool password);
    bool IsPasswordMode() const;
    void SetPasswordChar(const std::string& ch);  // a UTF-8 character
    std::string GetPasswordChar() const;

    // Caret and selection as character indexes; the selection runs from anchor to caret.
    int GetCaret() const;
    void SetSel(int start, int end);  // -1 as end: to the end
    void SetSelAll();
    std::string GetSelText() const;
    void ReplaceSel(const std::string& text);
    std::string GetCompositionText() const;

    std::string GetNormalImage() const;
    void SetNormalImage(const std::string& image);
    std::string GetHotImage() const;
    void SetHotImage(const std::string& image);
    std::string GetFocusedImage() const;
    void SetFocusedImage(const std::string& image);
    std::string GetDisabledImage() const;
    void SetDisabledImage(const std::string& image);
    void SetNativeEditBkColor(DWORD color);
    DWORD GetNativeEditBkColor() const;

    void SetEnabled(bool enabled = true) override;
    void DoEvent(TEventUI& event) override;
    void SetAttribute(const std::string& name, const std::string& value) override;
    void PaintStatusImage(UIRender& render) override;
    void PaintText(UIRender& render) override;

protected:
    std::string DisplayText() const override;
    int CharCount() const;
    int CharIndexAt(int x);  // caret index nearest to a window x co-ordinate
    void DeleteSelection();
    void InsertText(const std::string& text);
    void TextChanged();

    UINT m_uMaxChar = 255;
    bool m_bReadOnly = false;
    bool m_bPasswordMode = false;
    std::string m_sPasswordChar = "\u25CF";
    int m_iCaret = 0;
    int m_iAnchor = 0;
    int m_iScrollX = 0;  // pixels of text hidden at the left
    bool m_bCaretShown = true;
    bool m_bMouseSelecting = false;
    std::string m_sComposition;
    UINT m_uButtonState = 0;
    std::string m_sNormalImage;
    std::string m_sHotImage;
    std::string m_sFocusedImage;
    std::string m_sDisabledImage;
    DWORD m_dwEditBkColor = 0xFFFFFFFF;
};

}  // namespace vell
