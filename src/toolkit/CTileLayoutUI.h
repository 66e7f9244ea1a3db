#pragma once
// Children as tiles in rows that wrap: left to right, then the next row. Every tile gets the
// item size (itemsize="102,138"); with columns="N" the row holds N tiles (their width shared
// out when no item width is given), otherwise as many as fit. childpadding is the gap both
// across and down. It scrolls vertically like any container (vscrollbar="true").
#include "CContainerUI.h"

namespace vell {

class CTileLayoutUI : public CContainerUI {
public:
    static constexpr const char* kInterfaceName = "TileLayout";

    std::string GetClass() const override;
    void* GetInterface(const std::string& name) override;

    SIZE GetItemSize() const;
    void SetItemSize(SIZE size);  // 0 in a part: taken from the width or the tile itself
    int GetColumns() const;
    void SetColumns(int columns);  // 0: as many as fit
    // The number of tiles per row at the last layout.
    int GetCurrentColumns() const;

    void SetPos(RECT rc, bool needInvalidate = true) override;
    void SetAttribute(const std::string& name, const std::string& value) override;

protected:
    // Tiles per row and the tile width for a row of the given width.
    void ColumnsFor(int width, int& columns, int& tileWidth) const;
    // The height of the laid-out tiles with the given number per row.
    int ContentHeight(int columns, int tileWidth);
    int TileHeight(CControlUI* item, int tileWidth);

    SIZE m_szItem;
    int m_nColumns = 0;
    int m_nCurrentColumns = 1;
};

}  // namespace vell
