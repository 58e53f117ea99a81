#pragma once

#include <juce_graphics/juce_graphics.h>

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
        juce::StringArray typeList;       // the source's XdndTypeList property
        juce::StringArray offeredActions; // the action of every XdndPosition
        juce::String data;                // the "text/uri-list" fetched on the drop
        bool sawEnter = false;
        double enterMilliseconds = 0;     // when the first XdndEnter was seen (hi-res counter)
    };

    /** Waits for the next drag to reach the target, accepts it as a copy,
        releases the button, fetches the dropped data and finishes the drop.
        Pumps the JUCE message loop meanwhile. A drag only starts while button 1
        is held, so hold it first (pressAt, pressButton).
    */
    std::optional<Drop> receiveDrop (int timeoutMilliseconds = 10000);

    /** When the target's window goes during a drag. */
    enum class Vanish
    {
        afterFirstPosition, // the user then moves on and lets go of the button
        onDataRequest       // the window that asked for the dropped data goes with the request
    };

    /** Waits for the next drag to reach the target and destroys the target's
        window at that moment, as a host closing its window may, then lets go
        of the button. Once the source has let go of the pointer, a window of
        the same kind takes the old one's place, ready for the next drag. False
        when no drag reached that moment or the drag never ended.
    */
    bool vanishDuringDrop (Vanish when, int timeoutMilliseconds = 10000);

    //==============================================================================
    // The user's pointer, moved and clicked through XTest, in screen pixels.

    /** The middle of the target window. */
    juce::Point<int> getCentre() const;

    /** Moves the pointer there and holds button 1 down. */
    void pressAt (juce::Point<int> position);

    /** Holds button 1 down where the pointer is (on the target at first). */
    void pressButton();

    void moveTo (juce::Point<int> position);
    void releaseButton();

    /** Whether another client can grab the pointer right now, without waiting. */
    bool isPointerFree();

    //==============================================================================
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
