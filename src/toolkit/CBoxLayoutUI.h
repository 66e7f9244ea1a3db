#pragma once
// Children in a row along one axis: those with a fixed size along it first, the rest sharing
// what is left (the last of them takes the rounding); across the axis each child fills the
// room unless it asks for less, within its own minimum and maximum. Only a column scrolls:
// it takes a scroll bar when its content is taller than the room.
#include "CContainerUI.h"

namespace vell {

class CBoxLayoutUI : public CContainerUI {
public:
    enum class Axis { Horizontal, Vertical };

    explicit CBoxLayoutUI(Axis axis) : m_axis(axis) {}
    void SetPos(RECT rc, bool needInvalidate = true) override;

private:
    Axis m_axis;
};

}  // namespace vell
