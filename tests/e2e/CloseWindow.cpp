// VORN XY - real-time guitar warp effect
// SPDX-License-Identifier: GPL-3.0-or-later
//
// Asks a window to close as a window manager does for its close button or
// Alt+F4 (a WM_DELETE_WINDOW message), for the end-to-end tests, which run
// without a window manager. xdotool's windowclose destroys the window instead.
//
//   vorn_close_window WINDOW_ID        exit status 0 when the message was sent
//   vorn_close_window --atoms          creates the atoms the message uses and
//                                      keeps them until stopped by a signal
//
// The framework looks the atoms up once, as they exist when it starts; without
// a window manager nobody has made them, and the server forgets them when its
// last client leaves, so the test keeps them from before the first start.

#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: %s WINDOW_ID\n", argv[0]);
        return 64;
    }

    Display* display = XOpenDisplay (nullptr);
    if (display == nullptr)
    {
        std::fprintf (stderr, "%s: no X display\n", argv[0]);
        return 1;
    }

    const Atom protocols = XInternAtom (display, "WM_PROTOCOLS", False);
    const Atom deleteWindow = XInternAtom (display, "WM_DELETE_WINDOW", False);
    if (std::string (argv[1]) == "--atoms")
    {
        XSync (display, False);
        pause();
        return 0;
    }

    XEvent event {};
    event.xclient.type = ClientMessage;
    event.xclient.window = (Window) std::strtoul (argv[1], nullptr, 0);
    event.xclient.message_type = protocols;
    event.xclient.format = 32;
    event.xclient.data.l[0] = (long) deleteWindow;
    event.xclient.data.l[1] = CurrentTime;

    const Status sent = XSendEvent (display, event.xclient.window, False, NoEventMask, &event);
    XSync (display, False);
    XCloseDisplay (display);
    return sent != 0 ? 0 : 1;
}
