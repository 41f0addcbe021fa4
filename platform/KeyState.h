#pragma once

namespace tavro {

// The keys that choose the start-up mode, as held down at the moment of asking.
class KeyState {
public:
    virtual ~KeyState() = default;
    virtual bool spaceHeld() = 0;
    virtual bool leftShiftHeld() = 0;
};

} // namespace tavro
