/*
 * Holds a control's name, text, colours, geometry, visibility and focus flags, along with its
 * manager and parent. Setters either redraw the control through Invalidate, which is clipped to
 * every parent, or ask for a new layout through NeedUpdate or NeedParentUpdate. The parent's
 * layout then hands the control its rectangle through SetPos. Events enter through Event, may be
 * stopped by OnEvent, and are handled by DoEvent, which deals with focus and timers and passes
 * everything else up to the parent. DoPaint draws the layers in a fixed order: background colour,
 * background image, state image, text, then border.
 */
#include "CControlUI.h"

#include "CPaintManagerUI.h"
#include "UIAttributes.h"
#include "UIRender.h"

#include <algorithm>

namespace vell {

CControlUI::CControlUI() = default;

CControlUI::~CControlUI() {
    if (m_pManager) m_pManager->ReapObjects(this);
}

std::string CControlUI::GetName() const { return m_sName; }
void CControlUI::SetName(const std::string& name) { m_sName = name; }
std::string CControlUI::GetClass() const { return "ControlUI"; }
void* CControlUI::GetInterface(const std::string& name) { return name == kInterfaceName ? this : nullptr; }

CPaintManagerUI* CControlUI::GetManager() const { return m_pManager; }

// Init runs only when init is requested and a parent is given, so a root, or a control detached
// with a null parent, is not initialised here.
void CControlUI::SetManager(CPaintManagerUI* manager, CControlUI* parent, bool init) {
    m_pManager = manager;
    m_pParent = parent;
    if (init && parent) Init();
}

CControlUI* CControlUI::GetParent() const { return m_pParent; }

std::string CControlUI::GetText() const { return m_sText; }

void CControlUI::SetText(const std::string& text) {
    // Setting the same text skips the redraw.
    if (m_sText == text) return;
    m_sText = text;
    Invalidate();
}

DWORD CControlUI::GetBkColor() const { return m_dwBackColor; }
void CControlUI::SetBkColor(DWORD color) {
    if (m_dwBackColor == color) return;
    m_dwBackColor = color;
    Invalidate();
}
DWORD CControlUI::GetBorderColor() const { return m_dwBorderColor; }
void CControlUI::SetBorderColor(DWORD color) {
    m_dwBorderColor = color;
    Invalidate();
}
int CControlUI::GetBorderSize() const { return m_nBorderSize; }
void CControlUI::SetBorderSize(int size) {
    // Negative border sizes become 0.
    m_nBorderSize = std::max(0, size);
    Invalidate();
}
std::string CControlUI::GetBkImage() const { return m_sBkImage; }
void CControlUI::SetBkImage(const std::string& image) {
    if (m_sBkImage == image) return;
    m_sBkImage = image;
    Invalidate();
}

const RECT& CControlUI::GetPos() const { return m_rcItem; }

void CControlUI::SetPos(RECT rc, bool needInvalidate) {
    // An inside-out rectangle collapses to zero width or height at its left or top edge.
    if (rc.right < rc.left) rc.right = rc.left;
    if (rc.bottom < rc.top) rc.bottom = rc.top;
    // Only a control that moved or changed size needs drawing again (where it was and is).
    bool moved = !(rc == m_rcItem);
    // The old area is invalidated before the rectangle changes, and the new one after; both are
    // needed so nothing stale stays on screen.
    if (needInvalidate && moved) Invalidate();
    m_rcItem = rc;
    // The pending-layout flag is cleared once a rectangle has been assigned.
    m_bUpdateNeeded = false;
    // A floating control keeps where it was put, relative to its parent, for later layouts.
    if (m_bFloat && m_pParent) {
        const RECT& p = m_pParent->GetPos();
        // For example, a parent at (100,50) and rc (130,60)-(230,90) store an offset of (30,10)
        // and a size of 100x30, which SetFloatPos turns back into the same rectangle.
        m_cXY = SIZE{rc.left - p.left, rc.top - p.top};
        m_cxyFixed = SIZE{rc.Width(), rc.Height()};
    }
    if (needInvalidate && moved) Invalidate();
}

int CControlUI::GetWidth() const { return m_rcItem.Width(); }
int CControlUI::GetHeight() const { return m_rcItem.Height(); }
int CControlUI::GetX() const { return m_rcItem.left; }
int CControlUI::GetY() const { return m_rcItem.top; }
RECT CControlUI::GetPadding() const { return m_rcPadding; }
void CControlUI::SetPadding(RECT padding) {
    m_rcPadding = padding;
    NeedParentUpdate();
}
bool CControlUI::IsFloat() const { return m_bFloat; }
void CControlUI::SetFloat(bool isFloat) {
    if (m_bFloat == isFloat) return;
    m_bFloat = isFloat;
    NeedParentUpdate();
}
SIZE CControlUI::GetFixedXY() const { return m_cXY; }
void CControlUI::SetFixedXY(SIZE xy) {
    m_cXY = xy;
    NeedParentUpdate();
}
int CControlUI::GetFixedWidth() const { return m_cxyFixed.cx; }
void CControlUI::SetFixedWidth(int cx) {
    // Negative values are ignored; 0 is allowed, and containers treat it as "fill the room".
    if (cx < 0) return;
    m_cxyFixed.cx = cx;
    NeedParentUpdate();
}
int CControlUI::GetFixedHeight() const { return m_cxyFixed.cy; }
void CControlUI::SetFixedHeight(int cy) {
    if (cy < 0) return;
    m_cxyFixed.cy = cy;
    NeedParentUpdate();
}
int CControlUI::GetMinWidth() const { return m_cxyMin.cx; }
void CControlUI::SetMinWidth(int cx) {
    // Negative limits become 0.
    m_cxyMin.cx = std::max(0, cx);
    NeedParentUpdate();
}
int CControlUI::GetMaxWidth() const { return m_cxyMax.cx; }
void CControlUI::SetMaxWidth(int cx) {
    m_cxyMax.cx = std::max(0, cx);
    NeedParentUpdate();
}
int CControlUI::GetMinHeight() const { return m_cxyMin.cy; }
void CControlUI::SetMinHeight(int cy) {
    m_cxyMin.cy = std::max(0, cy);
    NeedParentUpdate();
}
int CControlUI::GetMaxHeight() const { return m_cxyMax.cy; }
void CControlUI::SetMaxHeight(int cy) {
    m_cxyMax.cy = std::max(0, cy);
    NeedParentUpdate();
}

// The default estimate is the fixed size whatever room is offered; containers read a zero
// dimension as "take what is given".
SIZE CControlUI::EstimateSize(SIZE) { return m_cxyFixed; }

std::string CControlUI::GetToolTip() const { return m_sToolTip; }
void CControlUI::SetToolTip(const std::string& text) { m_sToolTip = text; }
std::string CControlUI::GetUserData() const { return m_sUserData; }
void CControlUI::SetUserData(const std::string& text) { m_sUserData = text; }
UINT_PTR CControlUI::GetTag() const { return m_pTag; }
void CControlUI::SetTag(UINT_PTR tag) { m_pTag = tag; }

// A control shows only when both its own flag and the flag set by its ancestors are true.
bool CControlUI::IsVisible() const { return m_bVisible && m_bInternVisible; }

void CControlUI::SetVisible(bool visible) {
    if (m_bVisible == visible) return;
    bool wasVisible = IsVisible();
    // Invalidated while still visible, because Invalidate does nothing once the control is hidden.
    if (wasVisible) Invalidate();
    m_bVisible = visible;
    // A control that is hidden while focused gives the focus up.
    if (m_bFocused && !visible && m_pManager) m_pManager->SetFocus(nullptr);
    // A new layout is asked for only when the effective visibility actually changed.
    if (IsVisible() != wasVisible) NeedParentUpdate();
}

void CControlUI::SetInternVisible(bool visible) {
    m_bInternVisible = visible;
    // Unlike SetVisible, this neither redraws nor asks for a layout; the container that calls it
    // does that.
    if (!visible && m_bFocused && m_pManager) m_pManager->SetFocus(nullptr);
}

bool CControlUI::IsEnabled() const { return m_bEnabled; }
void CControlUI::SetEnabled(bool enabled) {
    if (m_bEnabled == enabled) return;
    m_bEnabled = enabled;
    Invalidate();
}
bool CControlUI::IsMouseEnabled() const { return m_bMouseEnabled; }
void CControlUI::SetMouseEnabled(bool enabled) { m_bMouseEnabled = enabled; }
bool CControlUI::IsKeyboardEnabled() const { return m_bKeyboardEnabled; }
void CControlUI::SetKeyboardEnabled(bool enabled) { m_bKeyboardEnabled = enabled; }
bool CControlUI::IsFocused() const { return m_bFocused; }
void CControlUI::SetFocus() {
    if (m_pManager) m_pManager->SetFocus(this);
}

// Derived controls act only when this returns true, so hidden or disabled controls do nothing.
bool CControlUI::Activate() { return IsVisible() && IsEnabled(); }

CControlUI* CControlUI::FindControl(const FindControlProc& proc, void* data, UINT flags) {
    if ((flags & UIFIND_VISIBLE) && !IsVisible()) return nullptr;
    if ((flags & UIFIND_ENABLED) && !IsEnabled()) return nullptr;
    // Controls with the mouse disabled never match a hit test.
    if ((flags & UIFIND_HITTEST) && (!m_bMouseEnabled || !m_rcItem.Contains(*static_cast<POINT*>(data))))
        return nullptr;
    // The callback decides; a non-null result ends the search.
    return proc(this, data);
}

void CControlUI::Invalidate() {
    // Nothing happens without a manager, while hidden, or for an empty rectangle.
    if (!m_pManager || !IsVisible() || m_rcItem.IsEmpty()) return;
    // Only the part inside every parent can show.
    RECT rc = m_rcItem;
    for (CControlUI* p = m_pParent; p; p = p->m_pParent)
        if (!IntersectRect(&rc, rc, p->m_rcItem)) return;
    m_pManager->Invalidate(rc);
}

bool CControlUI::IsUpdateNeeded() const { return m_bUpdateNeeded; }

void CControlUI::NeedUpdate() {
    // Hidden controls do not ask for a layout.
    if (!IsVisible()) return;
    m_bUpdateNeeded = true;
    Invalidate();
    if (m_pManager) m_pManager->NeedUpdate();
}

void CControlUI::NeedParentUpdate() {
    // The parent lays out its children, so the request goes to it; a control with no parent
    // updates itself.
    if (m_pParent) {
        m_pParent->NeedUpdate();
        m_pParent->Invalidate();
    } else {
        NeedUpdate();
    }
    if (m_pManager) m_pManager->NeedUpdate();
}

void CControlUI::Init() { DoInit(); }
void CControlUI::DoInit() {}

void CControlUI::Event(TEventUI& event) {
    // When OnEvent returns false the event is swallowed and DoEvent never sees it.
    if (OnEvent && !OnEvent(event)) return;
    DoEvent(event);
}

void CControlUI::DoEvent(TEventUI& event) {
    switch (event.Type) {
    case UIEVENT_SETFOCUS:
        m_bFocused = true;
        Invalidate();
        return;
    case UIEVENT_KILLFOCUS:
        m_bFocused = false;
        Invalidate();
        return;
    case UIEVENT_TIMER:
        // Timer events are passed on as a "timer" notification, carrying wParam and lParam
        // unchanged.
        if (m_pManager) m_pManager->SendNotify(this, "timer", event.wParam, event.lParam);
        return;
    default: break;
    }
    // Whatever the control does not use goes to its parent (a row under a label, a list
    // under a row).
    if (m_pParent) m_pParent->DoEvent(event);
}

void CControlUI::ApplyAttributeList(const std::string& list) {
    auto pairs = SplitAttributeList(list);
    // A list that does not split is ignored entirely. Pairs are applied in order, so a later
    // duplicate wins.
    if (!pairs) return;
    for (auto& [name, value] : *pairs) SetAttribute(name, value);
}

void CControlUI::SetAttribute(const std::string& name, const std::string& value) {
    if (name == "pos") {
        if (auto rc = ParseRect(value)) {
            // Values are left, top, right and bottom. For example, "10,20,110,50" gives an offset
            // of (10,20) and a size of 100x30; an inverted pair gives a size of 0.
            m_cXY = SIZE{rc->left, rc->top};
            m_cxyFixed = SIZE{std::max(0, rc->right - rc->left), std::max(0, rc->bottom - rc->top)};
            // A control placed by code without a layout gets its rectangle at once.
            if (m_bFloat || !m_pParent) {
                RECT r = *rc;
                if (m_pParent) {
                    const RECT& p = m_pParent->GetPos();
                    // For a floating child the values are offsets from the parent's top-left
                    // corner.
                    r = RECT{p.left + rc->left, p.top + rc->top, p.left + rc->right, p.top + rc->bottom};
                }
                SetPos(r);
            }
            NeedParentUpdate();
        }
    } else if (name == "padding") {
        if (auto rc = ParseRect(value)) SetPadding(*rc);
    } else if (name == "bkcolor" || name == "bkcolor1") {
        // Both names set the same single background colour.
        if (auto c = ParseColor(value)) SetBkColor(*c);
    } else if (name == "bordercolor") {
        if (auto c = ParseColor(value)) SetBorderColor(*c);
    } else if (name == "bordersize") {
        if (auto n = ParseInt(value)) SetBorderSize(*n);
    } else if (name == "bkimage") {
        SetBkImage(value);
    } else if (name == "width") {
        if (auto n = ParseInt(value)) SetFixedWidth(*n);
    } else if (name == "height") {
        if (auto n = ParseInt(value)) SetFixedHeight(*n);
    } else if (name == "minwidth") {
        if (auto n = ParseInt(value)) SetMinWidth(*n);
    } else if (name == "maxwidth") {
        if (auto n = ParseInt(value)) SetMaxWidth(*n);
    } else if (name == "minheight") {
        if (auto n = ParseInt(value)) SetMinHeight(*n);
    } else if (name == "maxheight") {
        if (auto n = ParseInt(value)) SetMaxHeight(*n);
    } else if (name == "name") {
        SetName(value);
    } else if (name == "text") {
        SetText(value);
    } else if (name == "tooltip") {
        SetToolTip(value);
    } else if (name == "userdata") {
        SetUserData(value);
    } else if (name == "enabled") {
        SetEnabled(ParseBool(value));
    } else if (name == "mouse") {
        SetMouseEnabled(ParseBool(value));
    } else if (name == "keyboard") {
        SetKeyboardEnabled(ParseBool(value));
    } else if (name == "visible") {
        SetVisible(ParseBool(value));
    } else if (name == "float") {
        SetFloat(ParseBool(value));
    }
    // Unknown attributes are ignored, so skins may carry hints for other versions.
}

void CControlUI::DoPaint(UIRender& render, const RECT& paint) {
    RECT clip;
    // Nothing is drawn when the paint area misses the control.
    if (!IntersectRect(&clip, paint, m_rcItem)) return;
    // Every layer is clipped to the visible part of the control.
    render.PushClip(clip);
    PaintBkColor(render);
    PaintBkImage(render);
    PaintStatusImage(render);
    PaintText(render);
    PaintBorder(render);
    render.PopClip();
}

void CControlUI::PaintBkColor(UIRender& render) {
    // A colour of 0 draws no fill.
    if (m_dwBackColor) render.FillRect(m_rcItem, m_dwBackColor);
}

void CControlUI::PaintBkImage(UIRender& render) {
    if (!m_sBkImage.empty()) DrawImage(render, m_sBkImage);
}

void CControlUI::PaintStatusImage(UIRender&) {}
void CControlUI::PaintText(UIRender&) {}

void CControlUI::PaintBorder(UIRender& render) {
    // A border is drawn only when both its size and its colour are non-zero.
    if (m_nBorderSize > 0 && m_dwBorderColor) render.DrawBorder(m_rcItem, m_nBorderSize, m_dwBorderColor);
}

// Returns the renderer's result; CButtonUI uses false to fall back to its normal image.
bool CControlUI::DrawImage(UIRender& render, const std::string& image) { return render.DrawImage(m_rcItem, image); }

}  // namespace vell
