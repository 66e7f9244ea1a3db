#pragma once
// Children stacked top to bottom: fixed heights first, the rest shared among the others; a
// scroll bar when they are taller than the room.
#include "CBoxLayoutUI.h"

namespace vell {

class CVerticalLayoutUI : public CBoxLayoutUI {
public:
    static constexpr const char* kInterfaceName = "VerticalLayout";

    CVerticalLayoutUI() : CBoxLayoutUI(Axis::Vertical) {}
    std::string GetClass() const override;
    void* GetInterface(const std::string& name) override;
};

}  // namespace vell
