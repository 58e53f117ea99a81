#include "editor/ExternalFileDrag.h"

//==============================================================================
juce::String ExternalFileDrag::describe (const juce::String& fullPath)
{
   #if JUCE_LINUX
    juce::String uri ("file://");

    for (const auto& segment : juce::StringArray::fromTokens (fullPath, "/", {}))
        if (segment.isNotEmpty())
            uri << "/" << juce::URL::addEscapeChars (segment, false);

    return uri;
   #else
    return fullPath;
   #endif
}

void ExternalFileDrag::start (const juce::String& fullPath, juce::WebBrowserComponent& source)
{
    // Where the web view's own process holds the pointer for the pressed button
    // (X11), the drag could not take it: the drag starts once that process has
    // let go, which it does only after what it is busy with, a large answer to
    // the page say. A button released meanwhile starts no drag. Elsewhere the
    // drag starts at once.
    source.releasePointerGrab ([uri = describe (fullPath), safeSource = juce::Component::SafePointer<juce::Component> (&source)]
    {
        if (safeSource != nullptr)
            juce::DragAndDropContainer::performExternalDragDropOfFiles ({ uri }, false, safeSource.getComponent(), nullptr);
    });
}
