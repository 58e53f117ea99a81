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

void ExternalFileDrag::start (const juce::String& fullPath, juce::Component& source)
{
    juce::DragAndDropContainer::performExternalDragDropOfFiles ({ describe (fullPath) }, false, &source, nullptr);
}
