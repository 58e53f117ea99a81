// Installs an Xlib error handler that prints the error and ends the process at once with
// FatalXErrorHost::exitCode, and puts the previous handler back when the object goes. Two static
// helpers drive JUCE's Linux event-loop callbacks directly: one runs every readable descriptor
// except the X display's, the other syncs with the server and then runs only the display's
// callback. Window queries go through a separate xcb connection that is opened and closed for each
// call, so their errors never reach the process-wide Xlib handler.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "FatalXErrorHost.h"

#include <juce_events/native/juce_EventLoopInternal_linux.h>

#include <X11/Xlib.h>
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <poll.h>
#include <unistd.h>

namespace
{
    int endTheProcess (Display* display, XErrorEvent* error)
    {
        // Both buffers start zeroed, so they hold terminated text even if a lookup writes nothing.
        char text[128] {}, request[128] {};
        XGetErrorText (display, error->error_code, text, sizeof (text));
        // Looks up the request's name in Xlib's error database under its decimal code, falling
        // back to "?".
        XGetErrorDatabaseText (display, "XRequest", std::to_string (error->request_code).c_str(), "?", request, sizeof (request));

        std::fprintf (stderr, "The host's X error handler: %s, request %d (%s), resource 0x%lx; the host ends\n",
                      text, error->request_code, request, error->resourceid);
        // _exit runs no atexit handlers or static destructors and doesn't flush stdio, so stderr
        // is flushed by hand first.
        std::fflush (stderr);
        _exit (FatalXErrorHost::exitCode);
    }

    /** A connection of the test's own, whose errors come back with the replies. */
    struct OwnConnection
    {
        OwnConnection() : connection (xcb_connect (nullptr, nullptr)) {}
        ~OwnConnection() { xcb_disconnect (connection); }

        xcb_connection_t* connection;
    };

    // Frees a reply and the error that came instead of it.
    template <typename Reply>
    bool takeReply (Reply* reply, xcb_generic_error_t* error, const std::function<void (const Reply&)>& use = nullptr)
    {
        // The callback only ever sees a reply that arrived; std::free on a null pointer does
        // nothing, so both frees are unconditional.
        if (reply != nullptr && use != nullptr)
            use (*reply);

        const auto received = reply != nullptr;
        std::free (reply);
        std::free (error);
        return received;
    }

    bool hasProperty (xcb_connection_t* connection, xcb_window_t window, xcb_atom_t property)
    {
        xcb_generic_error_t* error = nullptr;
        // A length of 0 fetches only the property's type; a missing property reports type None,
        // and a failed request leaves found false.
        auto* reply = xcb_get_property_reply (connection, xcb_get_property (connection, 0, window, property, XCB_ATOM_ANY, 0, 0), &error);
        auto found = false;
        takeReply<xcb_get_property_reply_t> (reply, error, [&] (auto& r) { found = r.type != XCB_ATOM_NONE; });
        return found;
    }
}

//==============================================================================
FatalXErrorHost::FatalXErrorHost()
    : replaced (reinterpret_cast<void*> (XSetErrorHandler (endTheProcess)))
{
}

FatalXErrorHost::~FatalXErrorHost()
{
    // Restores the handler that was in place when this object was constructed.
    XSetErrorHandler (reinterpret_cast<XErrorHandler> (replaced));
}

void FatalXErrorHost::dispatchAllButXEvents()
{
    // The display's descriptor is skipped so the X events already waiting on it stay unread.
    const auto xDescriptor = XConnectionNumber (juce::XWindowSystem::getInstance()->getDisplay());

    for (const auto fd : juce::LinuxEventLoopInternal::getRegisteredFds())
    {
        if (fd == xDescriptor)
            continue;

        // A timeout of 0 makes poll return at once, so only descriptors that are already readable
        // are dispatched.
        pollfd descriptor { fd, POLLIN, 0 };

        if (poll (&descriptor, 1, 0) > 0)
            juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd (fd);
    }
}

void FatalXErrorHost::dispatchXEventsSoFar()
{
    // The round trip brings in every event the server had made by then.
    auto* display = juce::XWindowSystem::getInstance()->getDisplay();
    // XSync waits for the server to answer, after which the display's callback reads every event
    // received so far.
    XSync (display, False);
    juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd (XConnectionNumber (display));
}

unsigned long FatalXErrorHost::findEmbeddedWindow (juce::Component& component)
{
    auto* peer = component.getPeer();

    // A component that is not on screen has no window to search.
    if (peer == nullptr)
        return 0;

    OwnConnection own;
    auto* connection = own.connection;

    xcb_generic_error_t* error = nullptr;
    xcb_atom_t xembedInfo = XCB_ATOM_NONE;
    // only_if_exists is 1, so the atom stays None when no client has ever interned it, and then no
    // window can carry the property; 12 is the name's length.
    takeReply<xcb_intern_atom_reply_t> (xcb_intern_atom_reply (connection, xcb_intern_atom (connection, 1, 12, "_XEMBED_INFO"), &error),
                                        error,
                                        [&] (auto& r) { xembedInfo = r.atom; });

    if (xembedInfo == XCB_ATOM_NONE)
        return 0;

    // JUCE's own windows carry the property too: only windows inside the component's are searched.
    std::function<xcb_window_t (xcb_window_t, bool)> search = [&] (xcb_window_t window, bool isInside) -> xcb_window_t
    {
        // Depth-first: the component's own window is never matched, and the first matching
        // descendant is returned.
        if (isInside && hasProperty (connection, window, xembedInfo))
            return window;

        xcb_generic_error_t* treeError = nullptr;
        auto* tree = xcb_query_tree_reply (connection, xcb_query_tree (connection, window), &treeError);
        xcb_window_t found = 0;

        takeReply<xcb_query_tree_reply_t> (tree, treeError, [&] (auto& r)
        {
            const auto* children = xcb_query_tree_children (&r);

            // The loop stops at the first match.
            for (int i = 0; i < xcb_query_tree_children_length (&r) && found == 0; ++i)
                found = search (children[i], true);
        });

        return found;
    };

    return search ((xcb_window_t) reinterpret_cast<uintptr_t> (peer->getNativeHandle()), false);
}

bool FatalXErrorHost::windowExists (unsigned long window)
{
    OwnConnection own;
    xcb_generic_error_t* error = nullptr;
    // A window that is gone yields a null reply plus a BadWindow error on this connection, so the
    // answer is false.
    auto* reply = xcb_get_window_attributes_reply (own.connection, xcb_get_window_attributes (own.connection, (xcb_window_t) window), &error);
    return takeReply<xcb_get_window_attributes_reply_t> (reply, error);
}
