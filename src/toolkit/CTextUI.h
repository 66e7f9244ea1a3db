#pragma once
// Text that wraps over several lines.
#include "CLabelUI.h"

namespace vell {

class CTextUI : public CLabelUI {
public:
    static constexpr const char* kInterfaceName = "Text";

    CTextUI();
    std::string GetClass() const override;
    void* GetInterface(const std::string& name) override;
};

}  // namespace vell
