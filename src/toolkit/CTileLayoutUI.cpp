/*
 * Lays children out as wrapping rows of tiles inside the container's inset rectangle. SetPos first
 * works out the columns and the tile width from the room and measures the content height. When
 * scrolling is on and the content overflows, it narrows the row by the scroll bar and measures
 * again, then places each tile. A tile's height comes from the item size or from the child's own
 * estimate. Floating children are placed apart and take no cell.
 */
#include "CTileLayoutUI.h"

#include "UIAttributes.h"

#include <algorithm>

namespace vell {

std::string CTileLayoutUI::GetClass() const { return "TileLayoutUI"; }

void* CTileLayoutUI::GetInterface(const std::string& name) {
    if (name == kInterfaceName) return this;
    return CContainerUI::GetInterface(name);
}

SIZE CTileLayoutUI::GetItemSize() const { return m_szItem; }

void CTileLayoutUI::SetItemSize(SIZE size) {
    // Negative parts become 0, which the layout reads as "not set".
    m_szItem = SIZE{std::max(0, size.cx), std::max(0, size.cy)};
    NeedUpdate();
}

int CTileLayoutUI::GetColumns() const { return m_nColumns; }

void CTileLayoutUI::SetColumns(int columns) {
    m_nColumns = std::max(0, columns);
    NeedUpdate();
}

int CTileLayoutUI::GetCurrentColumns() const { return m_nCurrentColumns; }

void CTileLayoutUI::ColumnsFor(int width, int& columns, int& tileWidth) const {
    // There are three cases: a fixed column count, as many item-width tiles as fit, or one
    // full-width column. Fitting adds one padding to the width because the last tile needs no gap
    // after it: width 320, tile 100, padding 10 gives 330 / 110 = 3.
    if (m_nColumns > 0) {
        columns = m_nColumns;
        // With a column count but no item width, the row is shared out: width 310, 3 columns and
        // padding 5 give (310 - 10) / 3 = 100 per tile.
        tileWidth = m_szItem.cx > 0 ? m_szItem.cx : std::max(0, (width - (columns - 1) * m_iChildPadding) / columns);
    } else if (m_szItem.cx > 0) {
        // A row always holds one tile, even when it is wider than the room.
        columns = std::max(1, (width + m_iChildPadding) / (m_szItem.cx + m_iChildPadding));
        tileWidth = m_szItem.cx;
    } else {
        columns = 1;
        tileWidth = std::max(0, width);
    }
}

int CTileLayoutUI::TileHeight(CControlUI* item, int tileWidth) {
    if (m_szItem.cy > 0) return m_szItem.cy;
    // Without an item height a tile is as tall as it asks to be, or square.
    RECT pad = item->GetPadding();
    SIZE sz = item->EstimateSize(SIZE{tileWidth, 0});
    // The estimate has the child's padding added, because SetPos subtracts that padding back out
    // of the cell.
    return sz.cy > 0 ? sz.cy + pad.top + pad.bottom : tileWidth;
}

int CTileLayoutUI::ContentHeight(int columns, int tileWidth) {
    // Rows break exactly as in SetPos, so the measured height matches the placement. Padding goes
    // only between rows: 5 tiles of height 50 in 2 columns with padding 8 make 3 rows, 150 + 16 =
    // 166.
    int total = 0, rowHeight = 0, column = 0, rows = 0;
    for (CControlUI* item : m_items) {
        if (!item->IsVisible() || item->IsFloat()) continue;
        if (column == columns) {
            total += rowHeight;
            rowHeight = column = 0;
        }
        if (column == 0) ++rows;
        rowHeight = std::max(rowHeight, TileHeight(item, tileWidth));
        ++column;
    }
    total += rowHeight;
    if (rows > 1) total += (rows - 1) * m_iChildPadding;
    return total;
}

void CTileLayoutUI::SetPos(RECT rc, bool needInvalidate) {
    CControlUI::SetPos(rc, needInvalidate);
    RECT inner = Inset(rc);
    int columns = 1, tileWidth = 0;
    ColumnsFor(inner.Width(), columns, tileWidth);
    // The scroll bar takes its width only when the tiles are taller than the room; the
    // narrower row may hold fewer tiles, so the columns are counted again for it.
    int content = ContentHeight(columns, tileWidth);
    if (m_bScrollEnabled && content > inner.Height()) {
        // The clamp keeps a row narrower than the scroll bar at width 0 rather than negative.
        inner.right = std::max(inner.left, inner.right - kScrollBarWidth);
        ColumnsFor(inner.Width(), columns, tileWidth);
        content = ContentHeight(columns, tileWidth);
    }
    ProcessScrollBar(inner, content);
    // The column count is kept for GetCurrentColumns.
    m_nCurrentColumns = columns;

    // The scroll offset shifts every row up. Each new row starts below the tallest tile of the
    // previous row plus the padding.
    int y = inner.top - m_nScrollPos;
    int column = 0, rowHeight = 0;
    for (size_t i = 0; i < m_items.size(); ++i) {
        CControlUI* item = m_items[i];
        if (!item->IsVisible()) continue;
        if (item->IsFloat()) {
            // A floating child keeps its own placement and does not use up a column.
            SetFloatPos(static_cast<int>(i));
            continue;
        }
        if (column == columns) {
            y += rowHeight + m_iChildPadding;
            rowHeight = column = 0;
        }
        int cellHeight = TileHeight(item, tileWidth);
        rowHeight = std::max(rowHeight, cellHeight);
        RECT pad = item->GetPadding();
        int left = inner.left + column * (tileWidth + m_iChildPadding) + pad.left;
        int top = y + pad.top;
        int width = std::max(0, tileWidth - pad.left - pad.right);
        int height = std::max(0, cellHeight - pad.top - pad.bottom);
        // A tile smaller than its cell keeps its own size, at the cell's top left.
        if (item->GetFixedWidth() > 0) width = std::min(width, item->GetFixedWidth());
        if (item->GetFixedHeight() > 0) height = std::min(height, item->GetFixedHeight());
        item->SetPos(RECT{left, top, left + width, top + height}, needInvalidate);
        ++column;
    }
}

void CTileLayoutUI::SetAttribute(const std::string& name, const std::string& value) {
    if (name == "itemsize") {
        if (auto sz = ParseSize(value)) SetItemSize(*sz);
    } else if (name == "columns") {
        if (auto n = ParseInt(value)) SetColumns(*n);
    } else {
        CContainerUI::SetAttribute(name, value);
    }
}

}  // namespace vell
