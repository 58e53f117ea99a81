#include "support/WebViewProcess.h"

#include <gtest/gtest.h>

int main (int argc, char** argv)
{
    if (WebViewProcess::isChild (argc, argv))
        return WebViewProcess::runChild (argc, argv);

    WebViewProcess::prepareParent();
    ::testing::InitGoogleTest (&argc, argv);

    // The tests run on the JUCE message thread, as a host's calls into a
    // plug-in's editor do.
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
