/*
 * Reports whether Space or left Shift is held. A constructor flag forces a key to count as held;
 * otherwise, in an X11 build whose DISPLAY names a display it can open, the keyboard state is
 * asked.
 */
#include "KeyState.h"

#include <cstdlib>

#ifdef TAVRO_HAVE_X11
#include <X11/Xlib.h>
#include <X11/keysym.h>
#endif

namespace tavro {

X11KeyState::X11KeyState(bool forceSpace, bool forceLeftShift)
    : forceSpace_(forceSpace), forceLeftShift_(forceLeftShift) {
#ifdef TAVRO_HAVE_X11
    const char* name = std::getenv("DISPLAY");
    if (name && *name) {
        display_ = XOpenDisplay(name);
    }
#endif
}

X11KeyState::~X11KeyState() {
#ifdef TAVRO_HAVE_X11
    if (display_) {
        XCloseDisplay(static_cast<Display*>(display_));
    }
#endif
}

bool X11KeyState::keyHeld([[maybe_unused]] unsigned long keysym) {
#ifdef TAVRO_HAVE_X11
    if (!display_) {
        return false;
    }
    auto* dpy = static_cast<Display*>(display_);
    const KeyCode code = XKeysymToKeycode(dpy, keysym);
    if (code == 0) {
        return false;
    }
    char keys[32] = {};
    XQueryKeymap(dpy, keys);
    // XQueryKeymap fills 32 bytes with one bit per keycode: keycode 65 is bit 1 of byte 8.
    return (keys[code / 8] & (1 << (code % 8))) != 0;
#else
    return false;
#endif
}

bool X11KeyState::spaceHeld() {
#ifdef TAVRO_HAVE_X11
    return forceSpace_ || keyHeld(XK_space);
#else
    return forceSpace_;
#endif
}

bool X11KeyState::leftShiftHeld() {
#ifdef TAVRO_HAVE_X11
    return forceLeftShift_ || keyHeld(XK_Shift_L);
#else
    return forceLeftShift_;
#endif
}

} // namespace tavro
