#pragma once
// Children stacked top to bottom: fixed heights first, the rest shared among the others.
#include "CContainerUI.h"

namespace vell {

class CVerticalLayoutUI : public CContainerUI {
public:
    std::string GetClass() const override;
    void* GetInterface(const std::string& name) override;
    void SetPos(RECT rc, bool needInvalidate = true) override;
};

}  // namespace vell
