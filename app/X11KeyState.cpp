/*
 * Reports whether Space or left Shift is held by querying the X server's keymap, with either key
 * forced to count as held by a constructor flag. Without X support at build time, or without a
 * reachable display, only the forced flags can make a key count as held.
 */
#include "app/X11KeyState.h"

#include <cstdlib>

#ifdef TAVRO_HAVE_X11
#include <X11/Xlib.h>
#include <X11/keysym.h>
#endif

namespace tavro {

namespace {

// X keysyms of the two keys; fixed by the X protocol, so also known where Xlib is absent.
constexpr unsigned long kSpace = 0x0020;
constexpr unsigned long kShiftLeft = 0xffe1;
#ifdef TAVRO_HAVE_X11
static_assert(kSpace == XK_space && kShiftLeft == XK_Shift_L);
#endif

} // namespace

X11KeyState::X11KeyState(bool forceSpace, bool forceLeftShift)
    : forceSpace_(forceSpace), forceLeftShift_(forceLeftShift) {
#ifdef TAVRO_HAVE_X11
    const char* name = std::getenv("DISPLAY");
    if (name && *name) {
        // A null result leaves display_ empty, so every keyHeld query returns false.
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
    // Keycode 0 means the keysym is on no key of the current keyboard map.
    if (code == 0) {
        return false;
    }
    // The keymap holds 256 bits, one per keycode; keycode 50, for example, is byte 6, bit 2.
    char keys[32] = {};
    XQueryKeymap(dpy, keys);
    return (keys[code / 8] & (1 << (code % 8))) != 0;
#else
    return false;
#endif
}

bool X11KeyState::spaceHeld() {
    return forceSpace_ || keyHeld(kSpace);
}

bool X11KeyState::leftShiftHeld() {
    return forceLeftShift_ || keyHeld(kShiftLeft);
}

} // namespace tavro
