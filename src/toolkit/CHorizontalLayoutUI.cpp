/*
 * Names the horizontal box layout and answers its interface name, leaving other names to
 * CBoxLayoutUI.
 */
#include "CHorizontalLayoutUI.h"

namespace vell {

std::string CHorizontalLayoutUI::GetClass() const { return "HorizontalLayoutUI"; }

void* CHorizontalLayoutUI::GetInterface(const std::string& name) {
    if (name == kInterfaceName) return this;
    return CBoxLayoutUI::GetInterface(name);
}

}  // namespace vell
