#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <optional>

//==============================================================================
/** A drop target on the test's X display: a window of its own, outside the
    editor, that takes part in the XDND protocol as a host's track view does.
    It drives the pointer through XTest, so a drag that the editor starts can
    be carried to a real drop and its data fetched the way a host fetches it.
*/
class X11DropTarget final
{
public:
    X11DropTarget();
    ~X11DropTarget();

    /** False when the display, XTest or the window is not available. */
    bool isReady() const;

    /** What reached the target during one drag. */
    struct Drop
    {
        juce::StringArray offeredTypes;   // the data types named by XdndEnter
        juce::StringArray offeredActions; // the action of every XdndPosition
        juce::String data;                // the "text/uri-list" fetched on the drop
    };

    /** Waits for the next drag to reach the target, accepts it as a copy,
        releases the button, fetches the dropped data and finishes the drop.
        Pumps the JUCE message loop meanwhile.
    */
    std::optional<Drop> receiveDrop (int timeoutMilliseconds = 10000);

    /** Makes this client the owner of the drag selection: a drag that starts
        later takes it away.
    */
    void claimDragSelection();

    /** Whether a drag reached the target or took the drag selection since the
        last call. Everything the JUCE side has sent before is accounted for.
    */
    bool sawDragActivity();

    /** Pumps the message loop until the drag source has let go of the pointer,
        which JUCE does once it has handled the end of its drag. A drag started
        before that would be ended along with the old one.
    */
    bool waitUntilDragEnded (int timeoutMilliseconds = 10000);

private:
    struct Impl;
    std::unique_ptr<Impl> impl;

    JUCE_DECLARE_NON_COPYABLE (X11DropTarget)
};
