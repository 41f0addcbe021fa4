#pragma once

#include "platform/KeyState.h"

namespace tavro {

// Reads the keyboard state from the X server named by DISPLAY. Where no X server can be
// reached (Wayland without XWayland, a remote session) no key counts as held; the command-line
// options stand in for the keys then: `forceSpace` (--select-port) and `forceLeftShift` (--demo)
// count as held on every query.
class X11KeyState : public KeyState {
public:
    X11KeyState(bool forceSpace, bool forceLeftShift);
    ~X11KeyState() override;
    X11KeyState(const X11KeyState&) = delete;
    X11KeyState& operator=(const X11KeyState&) = delete;

    bool spaceHeld() override;
    bool leftShiftHeld() override;

private:
    bool keyHeld(unsigned long keysym);

    bool forceSpace_;
    bool forceLeftShift_;
    void* display_ = nullptr;
};

} // namespace tavro
