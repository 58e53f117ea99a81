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
    // (X11), the drag could not take it; once asked, that process lets go and
    // the drag takes the pointer while the button is still down. Elsewhere this
    // does nothing.
    source.releasePointerGrab();
    juce::DragAndDropContainer::performExternalDragDropOfFiles ({ describe (fullPath) }, false, &source, nullptr);
}
