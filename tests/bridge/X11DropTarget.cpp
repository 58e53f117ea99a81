/*
 * Acts as an XDND drop target for tests. It opens its own X connection, puts an override-redirect
 * window marked XdndAware at a fixed spot, and drives the pointer and button 1 through XTest.
 * Impl::handlePendingEvents drains that connection and answers the source: on XdndEnter it records
 * the types, presses the button and nudges the pointer; on XdndPosition it records the action,
 * accepts a copy and releases the button; on XdndDrop it asks for text/uri-list; on
 * SelectionNotify it reads the data and sends XdndFinished. receiveDrop and vanishDuringDrop call
 * it repeatedly from MessageLoop::runUntil. The pointer-grab probe and the selection-owner check
 * tell tests whether a drag still holds the pointer or has begun.
 */
#include "X11DropTarget.h"

#include "support/MessageLoop.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace
{
    // Right of the editor's window (100, 70, 950 x 660) on a 1280 x 800 screen.
    constexpr int targetX = 1100, targetY = 100, targetSize = 150;
    // The XDND protocol version written into the window's XdndAware property, stored as a long
    // because Xlib takes format-32 property data as longs.
    constexpr long xdndVersion = 5;
}

//==============================================================================
struct X11DropTarget::Impl
{
    // When the display cannot be opened, every atom stays zero and ready stays false; the
    // destructor checks display for this case.
    Impl()
    {
        display = XOpenDisplay (nullptr);

        if (display == nullptr)
            return;

        int eventBase = 0, errorBase = 0, major = 0, minor = 0;
        hasXTest = XTestQueryExtension (display, &eventBase, &errorBase, &major, &minor) == True;

        xdndAware     = XInternAtom (display, "XdndAware", False);
        xdndSelection = XInternAtom (display, "XdndSelection", False);
        xdndEnter     = XInternAtom (display, "XdndEnter", False);
        xdndPosition  = XInternAtom (display, "XdndPosition", False);
        xdndStatus    = XInternAtom (display, "XdndStatus", False);
        xdndLeave     = XInternAtom (display, "XdndLeave", False);
        xdndDrop      = XInternAtom (display, "XdndDrop", False);
        xdndFinished  = XInternAtom (display, "XdndFinished", False);
        xdndTypeList  = XInternAtom (display, "XdndTypeList", False);
        actionCopy    = XInternAtom (display, "XdndActionCopy", False);
        uriList       = XInternAtom (display, "text/uri-list", False);
        // A property on the target's own window, into which the selection owner writes the
        // converted drop data.
        dropProperty  = XInternAtom (display, "ZEZOD_DROPPED_DATA", False);

        // The window is created before the XTest move, so the pointer lands on a window that
        // already exists.
        createWindow();

        // The pointer rests on the target, so a drag heads straight for it.
        if (hasXTest)
            XTestFakeMotionEvent (display, -1, targetX + targetSize / 2, targetY + targetSize / 2, CurrentTime);

        // The server must have handled the creation and mapping before the map state is queried
        // below.
        XSync (display, False);

        XWindowAttributes state {};
        XGetWindowAttributes (display, window, &state);
        // ready needs both XTest and a viewable window; it is set only here, not after
        // vanishDuringDrop recreates the window.
        ready = hasXTest && state.map_state == IsViewable;
    }

    void createWindow()
    {
        XSetWindowAttributes attributes {};
        // override_redirect keeps a window manager from placing or reparenting the window, so it
        // stays at targetX, targetY.
        attributes.override_redirect = True;
        attributes.event_mask = PropertyChangeMask;

        window = XCreateWindow (display, DefaultRootWindow (display), targetX, targetY, targetSize, targetSize, 0,
                                CopyFromParent, InputOutput, nullptr, CWOverrideRedirect | CWEventMask, &attributes);

        // Sources look for XdndAware on the window under the pointer; a single atom-sized value,
        // 5, names the version spoken.
        XChangeProperty (display, window, xdndAware, XA_ATOM, 32, PropModeReplace,
                         reinterpret_cast<const unsigned char*> (&xdndVersion), 1);
        XMapRaised (display, window);
    }

    // Setting window to 0 keeps the destructor from destroying the same window a second time.
    void destroyWindow()
    {
        XDestroyWindow (display, window);
        XSync (display, False);
        window = 0;
    }

    ~Impl()
    {
        if (display != nullptr)
        {
            releaseButton();

            if (window != 0)
                XDestroyWindow (display, window);

            XCloseDisplay (display);
        }
    }

    // The buttonDown flag keeps repeated calls from sending an unmatched release (or a second
    // press, in pressButton).
    void releaseButton()
    {
        if (buttonDown)
        {
            XTestFakeButtonEvent (display, 1, False, CurrentTime);
            XFlush (display);
            buttonDown = false;
        }
    }

    void pressButton()
    {
        if (! buttonDown)
        {
            XTestFakeButtonEvent (display, 1, True, CurrentTime);
            XFlush (display);
            buttonDown = true;
        }
    }

    void moveTo (juce::Point<int> position)
    {
        // Screen -1 makes XTest use the current screen.
        XTestFakeMotionEvent (display, -1, position.x, position.y, CurrentTime);
        XFlush (display);
    }

    juce::String atomName (Atom atom) const
    {
        // None has no name, so an empty string is returned instead of asking the server.
        if (atom == None)
            return {};

        auto* name = XGetAtomName (display, atom);
        juce::String result (name);
        XFree (name);
        return result;
    }

    // XDND client messages carry the sender's window in l[0]; source must already have been set by
    // an XdndEnter.
    void sendToSource (Atom type, long l1, long l2, long l3, long l4)
    {
        XEvent event {};
        event.xclient.type = ClientMessage;
        event.xclient.display = display;
        event.xclient.window = source;
        event.xclient.message_type = type;
        event.xclient.format = 32;
        event.xclient.data.l[0] = (long) window;
        event.xclient.data.l[1] = l1;
        event.xclient.data.l[2] = l2;
        event.xclient.data.l[3] = l3;
        event.xclient.data.l[4] = l4;
        XSendEvent (display, source, False, NoEventMask, &event);
        XFlush (display);
    }

    // Reads up to 64 atoms of the source's XdndTypeList; a missing property gives an empty list.
    // Format-32 data comes back from Xlib as long-sized items, so indexing it as Atom matches.
    juce::StringArray readTypeList()
    {
        juce::StringArray types;
        Atom actualType = None;
        int actualFormat = 0;
        unsigned long count = 0, remaining = 0;
        unsigned char* data = nullptr;

        if (XGetWindowProperty (display, source, xdndTypeList, 0, 64, False, XA_ATOM, &actualType, &actualFormat,
                                &count, &remaining, &data) == Success && data != nullptr)
        {
            for (unsigned long i = 0; i < count; ++i)
                types.add (atomName (reinterpret_cast<Atom*> (data)[i]));

            XFree (data);
        }

        return types;
    }

    juce::String readDroppedData()
    {
        Atom actualType = None;
        int actualFormat = 0;
        unsigned long count = 0, remaining = 0;
        unsigned char* data = nullptr;
        juce::String text;

        // Reading with delete set removes the property, so a later drop cannot see leftover data;
        // the length is up to 1 << 20 32-bit units, and count is in bytes for 8-bit data.
        if (XGetWindowProperty (display, window, dropProperty, 0, 1 << 20, True, AnyPropertyType, &actualType,
                                &actualFormat, &count, &remaining, &data) == Success && data != nullptr)
        {
            text = juce::String::fromUTF8 (reinterpret_cast<const char*> (data), (int) count);
            XFree (data);
        }

        return text;
    }

    /** Handles every pending event; returns true once the drop has finished. */
    bool handlePendingEvents (Drop& drop, bool& failed)
    {
        // Returns at the first finish, failure or vanish, leaving any later events queued for the
        // next call.
        while (XPending (display) > 0)
        {
            XEvent event;
            XNextEvent (display, &event);

            // The answer to the XConvertSelection sent on XdndDrop; a None property means the
            // owner refused the conversion.
            if (event.type == SelectionNotify && event.xselection.requestor == window)
            {
                if (event.xselection.property == None)
                {
                    failed = true;
                    return false;
                }

                drop.data = readDroppedData();
                // Bit 0 of l1 reports the drop as accepted; l2 is the action performed.
                sendToSource (xdndFinished, 1, (long) actionCopy, 0, 0);
                return true;
            }

            if (event.type != ClientMessage)
                continue;

            const auto& message = event.xclient;

            if (message.message_type == xdndEnter)
            {
                // Only the first enter sets the time; a later enter from a re-entering drag
                // replaces the types but keeps it.
                if (! drop.sawEnter)
                    drop.enterMilliseconds = juce::Time::getMillisecondCounterHiRes();

                drop.sawEnter = true;
                source = (Window) message.data.l[0];
                drop.offeredTypes.clear();
                drop.typeList = readTypeList();

                // Bit 0 of l[1] means more than three types, held in XdndTypeList; otherwise l[2]
                // to l[4] hold up to three, None where unused.
                if ((message.data.l[1] & 1) != 0)
                    drop.offeredTypes = readTypeList();
                else
                    for (int i = 2; i < 5; ++i)
                        if ((Atom) message.data.l[i] != None)
                            drop.offeredTypes.add (atomName ((Atom) message.data.l[i]));

                // The user holds the button and moves over the target; the move
                // makes the source say where the drag is.
                pressButton();

                // The sign flips on each call, so moves alternate between x 1176 and 1174 around
                // the centre 1175 (y 175) rather than repeating one position; the first Enter goes
                // to 1174.
                nudge = -nudge;
                XTestFakeMotionEvent (display, -1, targetX + targetSize / 2 + nudge, targetY + targetSize / 2, CurrentTime);
                XFlush (display);
            }
            else if (message.message_type == xdndPosition)
            {
                // The window goes before any XdndStatus reply; the pointer then moves and the
                // button is released with no target under it.
                if (vanishAt == Vanish::afterFirstPosition)
                {
                    destroyWindow();
                    nudge = -nudge;
                    moveTo (juce::Point<int> (targetX + targetSize / 2 + nudge, targetY + targetSize / 2));
                    releaseButton();
                    vanished = true;
                    return false;
                }

                // l[4] of XdndPosition carries the action the source asks for.
                drop.offeredActions.add (atomName ((Atom) message.data.l[4]));
                // Accepts with the copy action; the empty rectangle in l2 and l3 means the source
                // should report every move again.
                sendToSource (xdndStatus, 1, 0, 0, (long) actionCopy);

                // The user lets go over the target, which ends the drag.
                releaseButton();
            }
            else if (message.message_type == xdndLeave)
            {
                // The source abandoned the drag before any drop.
                failed = true;
                return false;
            }
            else if (message.message_type == xdndDrop)
            {
                // l[2] is the drop's timestamp; the owner's reply comes back as the
                // SelectionNotify handled above.
                XConvertSelection (display, xdndSelection, uriList, dropProperty, window, (Time) message.data.l[2]);
                XFlush (display);

                // The window goes right after the request, so the owner's reply has no requestor
                // window left.
                if (vanishAt == Vanish::onDataRequest)
                {
                    destroyWindow();
                    vanished = true;
                    return false;
                }
            }
        }

        return false;
    }

    Display* display = nullptr;
    Window window = 0;
    // The current drag source's window, set by XdndEnter and used as the destination of every
    // reply.
    Window source = 0;
    bool hasXTest = false, ready = false, buttonDown = false, vanished = false;
    std::optional<Vanish> vanishAt;
    int nudge = 1;

    Atom xdndAware {}, xdndSelection {}, xdndEnter {}, xdndPosition {}, xdndStatus {}, xdndLeave {}, xdndDrop {},
         xdndFinished {}, xdndTypeList {}, actionCopy {}, uriList {}, dropProperty {};
};

//==============================================================================
X11DropTarget::X11DropTarget()
    : impl (std::make_unique<Impl>())
{
}

X11DropTarget::~X11DropTarget() = default;

bool X11DropTarget::isReady() const
{
    return impl->ready;
}

std::optional<X11DropTarget::Drop> X11DropTarget::receiveDrop (int timeoutMilliseconds)
{
    Drop drop;
    bool finished = false, failed = false;

    MessageLoop::runUntil ([&]
    {
        // Ends on a finished drop or a failure; on failure or timeout the partly filled drop is
        // dropped and nullopt returned.
        finished = finished || impl->handlePendingEvents (drop, failed);
        return finished || failed;
    }, timeoutMilliseconds);

    if (! finished)
        return std::nullopt;

    return drop;
}

bool X11DropTarget::vanishDuringDrop (Vanish when, int timeoutMilliseconds)
{
    Drop drop;
    bool finished = false, failed = false;

    // Cleared so a flag left from an earlier run does not end the loop at once.
    impl->vanishAt = when;
    impl->vanished = false;

    MessageLoop::runUntil ([&]
    {
        finished = finished || impl->handlePendingEvents (drop, failed);
        return impl->vanished || finished || failed;
    }, timeoutMilliseconds);

    impl->vanishAt.reset();
    // Covers a timeout that left button 1 held.
    impl->releaseButton();

    // Only once the source has handled the end of its drag can a new window
    // take the old one's place, or the old drag would carry on over it.
    if (! impl->vanished || ! waitUntilDragEnded (timeoutMilliseconds))
        return false;

    // The new window gets the same position and XdndAware property; XSync has it mapped before any
    // next drag.
    impl->createWindow();
    XSync (impl->display, False);
    return true;
}

juce::Point<int> X11DropTarget::getCentre() const
{
    return { targetX + targetSize / 2, targetY + targetSize / 2 };
}

void X11DropTarget::pressAt (juce::Point<int> position)
{
    impl->moveTo (position);
    impl->pressButton();
}

void X11DropTarget::pressButton()
{
    impl->pressButton();
}

void X11DropTarget::moveTo (juce::Point<int> position)
{
    impl->moveTo (position);
}

void X11DropTarget::releaseButton()
{
    impl->releaseButton();
}

// A grab is refused while another client holds one; a successful one is ungrabbed at once so the
// probe itself never keeps the pointer.
bool X11DropTarget::isPointerFree()
{
    // Asked on the root window, which is there also while the target's is not.
    const auto grabbed = XGrabPointer (impl->display, DefaultRootWindow (impl->display), False, 0, GrabModeAsync, GrabModeAsync,
                                       None, None, CurrentTime) == GrabSuccess;

    if (grabbed)
        XUngrabPointer (impl->display, CurrentTime);

    XSync (impl->display, False);
    return grabbed;
}

void X11DropTarget::claimDragSelection()
{
    // A drag that starts later and takes XdndSelection makes the server send SelectionClear to
    // this window, which sawDragActivity counts.
    XSetSelectionOwner (impl->display, impl->xdndSelection, impl->window, CurrentTime);
    XSync (impl->display, False);
}

bool X11DropTarget::waitUntilDragEnded (int timeoutMilliseconds)
{
    // Only one client can hold the pointer: while the source's drag grab lasts,
    // this one is refused.
    return MessageLoop::runUntil ([this] { return isPointerFree(); }, timeoutMilliseconds);
}

bool X11DropTarget::sawDragActivity()
{
    // A query on the editor's own connection flushes whatever it still holds
    // and waits until the server has handled it; the sync on ours then brings
    // in every event that this caused.
    juce::Desktop::getMousePosition();
    XSync (impl->display, False);

    // A changed owner counts even when no event is left to show it; draining the queue below means
    // the next call sees only newer events.
    bool activity = XGetSelectionOwner (impl->display, impl->xdndSelection) != impl->window;

    while (XPending (impl->display) > 0)
    {
        XEvent event;
        XNextEvent (impl->display, &event);

        if (event.type == SelectionClear || event.type == ClientMessage)
            activity = true;
    }

    return activity;
}
