#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

//==============================================================================
/** Takes a hidden web view off the screen on Linux.

    There the page is drawn by the web engine's own process into an embedded
    native window, which stays mapped when its component is hidden and would
    keep covering whatever the editor shows in its place. While the view is
    hidden it is given a size of 1 x 1, and its last bounds again when shown.
*/
class HiddenWebViewShrinker final : public juce::ComponentListener
{
public:
    explicit HiddenWebViewShrinker (juce::Component& viewToWatch);
    ~HiddenWebViewShrinker() override;

private:
    void componentVisibilityChanged (juce::Component&) override;
    void componentMovedOrResized (juce::Component&, bool wasMoved, bool wasResized) override;

    void setBoundsQuietly (juce::Rectangle<int> bounds);

    //==============================================================================
    juce::Component& view;
    juce::Rectangle<int> shownBounds;
    bool changingBounds = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HiddenWebViewShrinker)
};
