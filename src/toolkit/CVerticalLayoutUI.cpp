/*
 * A box layout fixed to the vertical axis; it adds only its class and interface names.
 */
#include "CVerticalLayoutUI.h"

namespace vell {

std::string CVerticalLayoutUI::GetClass() const { return "VerticalLayoutUI"; }

void* CVerticalLayoutUI::GetInterface(const std::string& name) {
    if (name == kInterfaceName) return this;
    return CBoxLayoutUI::GetInterface(name);
}

}  // namespace vell
