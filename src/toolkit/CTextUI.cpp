/*
 * A label whose text style is word-break wrapping, reached through the interface name "Text".
 */
#include "CTextUI.h"

namespace vell {

CTextUI::CTextUI() { m_uTextStyle = DT_WORDBREAK; }

std::string CTextUI::GetClass() const { return "TextUI"; }

void* CTextUI::GetInterface(const std::string& name) {
    if (name == kInterfaceName) return this;
    return CLabelUI::GetInterface(name);
}

}  // namespace vell
