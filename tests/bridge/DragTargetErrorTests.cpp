#include "FatalXErrorHost.h"
#include "X11DropTarget.h"

#include "library/FileDatabase.h"
#include "support/EditorHarness.h"
#include "support/MessageLoop.h"
#include "support/TemporaryHome.h"

#include <gtest/gtest.h>

// Runs in a host whose X error handler ends the process (see
// ForeignWindowErrorTests.cpp): a regression ends this binary with
// FatalXErrorHost::exitCode after printing the X error.

namespace
{
    juce::var fileIdPayload (const juce::String& key)
    {
        auto* object = new juce::DynamicObject();
        object->setProperty ("fileId", key);
        return juce::var (object);
    }
}

//==============================================================================
/*  A file dragged out of the editor meets a drop target whose window goes in
    the middle of the drag: after the target's first position message (the
    editor then finds nothing under the pointer and the user lets go), or with
    the target's request for the dropped data. The editor's requests on the
    window that has gone must not reach the host's handler, the drag must end,
    and the next drag must reach the target that takes the old one's place.
*/
TEST (DragTargetErrorTest, aDropTargetWindowDestroyedMidDragLeavesTheHostRunningAndTheNextDragWorking)
{
    TemporaryHome home;
    PageServer server;
    ASSERT_TRUE (server.isReady()) << "the page fixture could not listen on port 8443";

    auto harness = std::make_unique<EditorHarness>();
    ASSERT_TRUE (harness->waitForPage());

    FileDatabase library;
    const auto file = library.getRootDirectory().getChildFile ("voice-1.wav");
    ASSERT_TRUE (file.replaceWithText ("one"));
    library.setValue ("voice-1", file.getFullPathName().toStdString());

    X11DropTarget target;
    ASSERT_TRUE (target.isReady()) << "no X display with XTest";

    FatalXErrorHost host;

    const struct
    {
        const char* what;
        X11DropTarget::Vanish when;
    } cases[] = {
        { "after its first position message", X11DropTarget::Vanish::afterFirstPosition },
        { "with its request for the data",    X11DropTarget::Vanish::onDataRequest },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);

        target.pressButton();
        harness->getEditor().handleDragStart (fileIdPayload ("voice-1"));
        ASSERT_TRUE (target.vanishDuringDrop (c.when)) << "the drag never reached the drop target, or never ended";

        // Whatever the target's going left on the editor's connection is
        // handled before the next drag starts.
        FatalXErrorHost::dispatchXEventsSoFar();

        // The next drag reaches the new window and delivers the file.
        target.pressButton();
        harness->getEditor().handleDragStart (fileIdPayload ("voice-1"));
        const auto drop = target.receiveDrop();
        ASSERT_TRUE (drop.has_value()) << "the next drag never reached the drop target";
        EXPECT_TRUE (drop->data.contains (file.getFileName())) << drop->data;
        ASSERT_TRUE (target.waitUntilDragEnded()) << "the next drag never ended";
    }

    // Whatever the drags left on the connection reaches the host too.
    MessageLoop::runFor (200);
    harness->closeEditor();
}
