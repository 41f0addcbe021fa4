// Measures from outside how long a Qt program's event loop stays blocked: it pings one of the
// program's top-level windows with _NET_WM_PING (the window-manager protocol that Qt answers from
// its event loop) every 20 ms and times each answer. A ping sent while the loop is blocked is
// answered only when the loop runs again, so the longest round trip is the longest block, give
// or take the interval and the X server's own latency (well below a millisecond).
//   event_loop_probe WINDOW_ID
// Runs until SIGINT or SIGTERM, then prints "pings N longest_ms X" and exits 0; exits 1 when the
// window never answered.

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <poll.h>

namespace {

volatile std::sig_atomic_t stopRequested = 0;

void requestStop(int) {
    stopRequested = 1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: event_loop_probe WINDOW_ID\n");
        return 2;
    }
    const Window window = std::strtoul(argv[1], nullptr, 0);
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "event_loop_probe: cannot open the display\n");
        return 2;
    }
    std::signal(SIGINT, requestStop);
    std::signal(SIGTERM, requestStop);

    const Window root = DefaultRootWindow(display);
    // The answer is sent to the root window for the window manager's eyes.
    XSelectInput(display, root, SubstructureNotifyMask | StructureNotifyMask);
    const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
    const Atom ping = XInternAtom(display, "_NET_WM_PING", False);

    using Clock = std::chrono::steady_clock;
    long pings = 0;
    double longestMs = 0;
    long serial = 0;
    while (!stopRequested) {
        ++serial;
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = protocols;
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(ping);
        event.xclient.data.l[1] = serial; // the time stamp field: tells the answers apart
        event.xclient.data.l[2] = static_cast<long>(window);
        XSendEvent(display, window, False, NoEventMask, &event);
        XFlush(display);
        const auto sent = Clock::now();

        bool answered = false;
        while (!answered && !stopRequested) {
            while (!answered && XPending(display) > 0) {
                XEvent reply;
                XNextEvent(display, &reply);
                answered = reply.type == ClientMessage && reply.xclient.message_type == protocols &&
                           static_cast<Atom>(reply.xclient.data.l[0]) == ping &&
                           reply.xclient.data.l[1] == serial;
            }
            if (!answered) {
                pollfd p{ConnectionNumber(display), POLLIN, 0};
                ::poll(&p, 1, 100);
            }
        }
        if (!answered) {
            break;
        }
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - sent).count();
        ++pings;
        if (ms > longestMs) {
            longestMs = ms;
        }
        ::poll(nullptr, 0, 20);
    }
    std::printf("pings %ld longest_ms %.1f\n", pings, longestMs);
    XCloseDisplay(display);
    return pings > 0 ? 0 : 1;
}
