/*
 * Types keys into a window through the X server's XTest extension. Making one opens a display
 * connection; isReady reports whether a display and XTest are there, and focus and type
 * dereference that display, so they should only be called when it is true. A keysym with no
 * keycode borrows an unused keycode mapped to it, and finish or destruction maps that keycode back
 * to no symbol.
 */
#include "X11Keyboard.h"

#include "support/MessageLoop.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

//==============================================================================
struct X11Keyboard::Impl
{
    Impl()
        : display (XOpenDisplay (nullptr))
    {
        int eventBase = 0, errorBase = 0, major = 0, minor = 0;
        hasXTest = display != nullptr
                   && XTestQueryExtension (display, &eventBase, &errorBase, &major, &minor) == True;
    }

    ~Impl()
    {
        if (display != nullptr)
        {
            restoreBorrowedKeyCode();
            XCloseDisplay (display);
        }
    }

    // Scans from the highest keycode down and takes the first one whose symbols are all NoSymbol;
    // returns 0 if none is free or the mapping can't be read, which type treats as failure.
    KeyCode findSpareKeyCode() const
    {
        int minKeyCode = 0, maxKeyCode = 0, symsPerCode = 0;
        XDisplayKeycodes (display, &minKeyCode, &maxKeyCode);
        auto* syms = XGetKeyboardMapping (display, (KeyCode) minKeyCode, maxKeyCode - minKeyCode + 1, &symsPerCode);

        if (syms == nullptr)
            return 0;

        KeyCode spare = 0;

        for (int code = maxKeyCode; code >= minKeyCode && spare == 0; --code)
        {
            auto isEmpty = true;

            for (int i = 0; i < symsPerCode; ++i)
                isEmpty = isEmpty && syms[(code - minKeyCode) * symsPerCode + i] == NoSymbol;

            if (isEmpty)
                spare = (KeyCode) code;
        }

        XFree (syms);
        return spare;
    }

    // Maps the borrowed keycode back to no symbol and syncs, so the change reaches the server
    // before the display closes or the next borrow.
    void restoreBorrowedKeyCode()
    {
        if (borrowedKeyCode != 0)
        {
            KeySym none[] { NoSymbol, NoSymbol };
            XChangeKeyboardMapping (display, borrowedKeyCode, 2, none, 1);
            XSync (display, False);
            borrowedKeyCode = 0;
        }
    }

    ::Display* display = nullptr;
    bool hasXTest = false;
    KeyCode borrowedKeyCode = 0;
};

//==============================================================================
X11Keyboard::X11Keyboard()
    : impl (std::make_unique<Impl>())
{
}

X11Keyboard::~X11Keyboard() = default;

bool X11Keyboard::isReady() const
{
    return impl->hasXTest;
}

bool X11Keyboard::focus (unsigned long window)
{
    auto* display = impl->display;

    // Polls every 10 ms for up to 10 seconds until the window is mapped and viewable, since the X
    // server refuses input focus for a window that isn't viewable.
    const auto shows = MessageLoop::runUntil ([&]
    {
        XWindowAttributes attributes {};
        return XGetWindowAttributes (display, (::Window) window, &attributes) != 0
               && attributes.map_state == IsViewable;
    }, 10000, 10);

    if (! shows)
        return false;

    XSetInputFocus (display, (::Window) window, RevertToPointerRoot, CurrentTime);
    XSync (display, False);
    return true;
}

bool X11Keyboard::type (unsigned long keySym, bool withShift)
{
    auto* display = impl->display;
    auto keyCode = XKeysymToKeycode (display, (KeySym) keySym);

    if (keyCode == 0)
    {
        keyCode = impl->findSpareKeyCode();

        if (keyCode == 0)
            return false;

        // The same keysym in both columns, so the key gives it with Shift held or without.
        KeySym syms[] { (KeySym) keySym, (KeySym) keySym };
        XChangeKeyboardMapping (display, keyCode, 2, syms, 1);
        impl->borrowedKeyCode = keyCode;
    }

    const auto shiftKeyCode = XKeysymToKeycode (display, XK_Shift_L);

    if (withShift)
        XTestFakeKeyEvent (display, shiftKeyCode, True, CurrentTime);

    // A press and a release, with Shift pressed before and released after when asked for.
    XTestFakeKeyEvent (display, keyCode, True, CurrentTime);
    XTestFakeKeyEvent (display, keyCode, False, CurrentTime);

    if (withShift)
        XTestFakeKeyEvent (display, shiftKeyCode, False, CurrentTime);

    // Sends the fake events to the server before returning, so they are queued before the caller
    // goes on.
    XSync (display, False);
    return true;
}

void X11Keyboard::finish()
{
    impl->restoreBorrowedKeyCode();
}
