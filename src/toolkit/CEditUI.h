#pragma once
// A text field drawn by the toolkit: caret, selection with mouse and Shift+arrows, password
// mode (bullets), a character limit, read-only mode and text from input methods (committed
// text arrives as UIEVENT_CHAR, composition as UIEVENT_IMECOMPOSE). Sends "textchanged" on every
// change. One line by default, where Enter sends "return"; multi-line (multiline="true") it
// keeps line breaks, Enter inserts one, lines wrap at the field's edge, Up and Down move between
// lines and the text scrolls.
#include "CLabelUI.h"

#include <vector>

namespace vell {

class CEditUI : public CLabelUI {
public:
    static constexpr const char* kInterfaceName = "Edit";

    CEditUI();
    std::string GetClass() const override;
    void* GetInterface(const std::string& name) override;

    void SetText(const std::string& text) override;
    void SetMaxChar(UINT max);  // in characters, a line break counting as one; 0: no limit
    UINT GetMaxChar() const;
    void SetReadOnly(bool readOnly);
    bool IsReadOnly() const;
    void SetPasswordMode(bool password);
    bool IsPasswordMode() const;
    void SetPasswordChar(const std::string& ch);  // a UTF-8 character
    std::string GetPasswordChar() const;
    // Line breaks are kept as "\n" ("\r\n" and "\r" become "\n"); one-line fields drop them.
    void SetMultiLine(bool multiLine);
    bool IsMultiLine() const;
    // Lines as drawn, wrapped ones counted, and the first one in view (multi-line fields).
    int GetLineCount();
    int GetFirstVisibleLine();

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
    // A line as drawn: characters [start, end) of the text; a line that ends in a line break
    // has it at `end`, a wrapped one goes on at `end` in the next line.
    struct VisualLine {
        int start = 0;
        int end = 0;
    };

    std::string DisplayText() const override;
    int CharCount() const;
    int CharIndexAt(POINT pt);  // caret index nearest to a window point
    void DeleteSelection();
    void InsertText(const std::string& text);
    void TextChanged();
    RECT TextRect() const;

    // Multi-line layout of the shown text, kept until the text, width or font change.
    const std::vector<VisualLine>& Lines();
    int LineOf(int index);
    int XOf(int line, int index);  // pixels from the text's left edge
    int IndexAt(int line, int x);  // caret index nearest to x in that line
    int LastCaretIndex(int line);  // where a caret can stand at the end of the line
    int VisibleLines();
    void ScrollBy(int pixels);
    void PaintMultiLine(UIRender& render, const RECT& rc, DWORD color);

    UINT m_uMaxChar = 255;
    bool m_bReadOnly = false;
    bool m_bPasswordMode = false;
    bool m_bMultiLine = false;
    std::string m_sPasswordChar = "\u25CF";
    int m_iCaret = 0;
    int m_iAnchor = 0;
    int m_iScrollX = 0;          // pixels of text hidden at the left
    int m_iScrollY = 0;          // pixels of text hidden at the top (multi-line)
    bool m_bFollowCaret = true;  // the next drawing scrolls the caret into view (multi-line)
    bool m_bCaretShown = true;
    bool m_bMouseSelecting = false;
    std::string m_sComposition;
    UINT m_uButtonState = 0;
    std::string m_sNormalImage;
    std::string m_sHotImage;
    std::string m_sFocusedImage;
    std::string m_sDisabledImage;
    DWORD m_dwEditBkColor = 0xFFFFFFFF;
    std::vector<VisualLine> m_lines;
    std::string m_sLaidOut;
    int m_iLaidOutWidth = -1;
    int m_iLaidOutFont = -2;
};

}  // namespace vell
