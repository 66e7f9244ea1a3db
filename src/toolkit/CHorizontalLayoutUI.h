#pragma once
// Children side by side left to right: fixed widths first, the rest shared among the others.
#include "CBoxLayoutUI.h"

namespace vell {

class CHorizontalLayoutUI : public CBoxLayoutUI {
public:
    static constexpr const char* kInterfaceName = "HorizontalLayout";

    CHorizontalLayoutUI() : CBoxLayoutUI(Axis::Horizontal) {}
    std::string GetClass() const override;
    void* GetInterface(const std::string& name) override;
};

}  // namespace vell
