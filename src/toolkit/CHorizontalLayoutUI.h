#pragma once
// Children side by side left to right: fixed widths first, the rest shared among the others.
#include "CContainerUI.h"

namespace vell {

class CHorizontalLayoutUI : public CContainerUI {
public:
    std::string GetClass() const override;
    void* GetInterface(const std::string& name) override;
    void SetPos(RECT rc, bool needInvalidate = true) override;
};

}  // namespace vell
