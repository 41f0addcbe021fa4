#pragma once

namespace tavro {

// The keys that choose the start-up mode, as held down at the moment of asking.
class KeyState {
public:
    virtual ~KeyState() = default;
    virtual bool spaceHeld() = 0;
    virtual bool leftShiftHeld() = 0;
};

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
