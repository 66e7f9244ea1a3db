#pragma once
// Builds a control tree from a skin: a file name under the resource path, or XML text.
//
// <Window size="400,300" caption="0,0,0,30" sizebox="4,4,4,4" roundcorner="6,6"
//         mininfo="200,100">
//   <Font id="0" name="WenQuanYi Micro Hei" size="13" bold="true" default="true"/>
//   <Default name="Button" value="textcolor=&quot;#FF000000&quot;"/>
//   <VerticalLayout bkcolor="#FFFFFFFF"> <Button name="ok" text="OK" height="30"/> ... </VerticalLayout>
// </Window>
//
// Elements are control class names without "UI" (Button, Option, Label, Text, Edit, Progress,
// Control, Container, VerticalLayout, HorizontalLayout, TabLayout, List, ListContainerElement);
// any other name is asked of the callback. Attributes go to SetAttribute in document order.
#include "UIInterfaces.h"

#include <string>

namespace vell {

class CControlUI;
class CPaintManagerUI;

class CDialogBuilder {
public:
    // Returns the root control, or nullptr when the skin is missing or not well-formed (the
    // reason is in GetLastError()). Window attributes and fonts go to the manager, if given.
    CControlUI* Create(const std::string& skin, const std::string& type = std::string(),
                       IDialogBuilderCallback* callback = nullptr, CPaintManagerUI* manager = nullptr,
                       CControlUI* parent = nullptr);
    CControlUI* CreateFromText(const std::string& xml, IDialogBuilderCallback* callback = nullptr,
                               CPaintManagerUI* manager = nullptr, CControlUI* parent = nullptr);
    const std::string& GetLastError() const;

    // A control of a known class name ("Button" or "ButtonUI"), or nullptr.
    static CControlUI* CreateControlByClass(const std::string& className);

private:
    std::string m_sError;
};

}  // namespace vell
