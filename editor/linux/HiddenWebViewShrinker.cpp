/*
 * Shrinks the watched component to 1 x 1 while it is hidden and gives it back its remembered
 * bounds when it is shown, driven by its visibility and bounds notifications.
 */
#include "editor/linux/HiddenWebViewShrinker.h"

//==============================================================================
HiddenWebViewShrinker::HiddenWebViewShrinker (juce::Component& viewToWatch)
    : view (viewToWatch),
      shownBounds (viewToWatch.getBounds())
{
    view.addComponentListener (this);
}

HiddenWebViewShrinker::~HiddenWebViewShrinker()
{
    view.removeComponentListener (this);
}

//==============================================================================
void HiddenWebViewShrinker::componentVisibilityChanged (juce::Component&)
{
    if (view.isVisible())
    {
        setBoundsQuietly (shownBounds);
    }
    else
    {
        shownBounds = view.getBounds();
        // Rectangle::withSize keeps the origin, so 0,0,950,660 becomes 0,0,1,1.
        setBoundsQuietly (shownBounds.withSize (1, 1));
    }
}

void HiddenWebViewShrinker::componentMovedOrResized (juce::Component&, bool, bool)
{
    // Skips the resizes made by setBoundsQuietly. Without this check, the 1 x 1 size would be
    // stored in shownBounds and the view would come back at 1 x 1.
    if (changingBounds)
        return;

    // Layout goes on while the view is hidden: remember where it belongs.
    shownBounds = view.getBounds();

    if (! view.isVisible())
        setBoundsQuietly (shownBounds.withSize (1, 1));
}

void HiddenWebViewShrinker::setBoundsQuietly (juce::Rectangle<int> bounds)
{
    const juce::ScopedValueSetter<bool> changing (changingBounds, true);
    view.setBounds (bounds);
}
