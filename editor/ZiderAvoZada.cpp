#include "editor/ZiderAvoZada.h"

#if JUCE_LINUX
 #include "editor/linux/HiddenWebViewShrinker.h"
#endif

//==============================================================================
ZiderAvoZada::ZiderAvoZada (const juce::WebBrowserComponent::Options& options)
    : juce::WebBrowserComponent (withViewSettings (options))
{
   #if JUCE_LINUX
    hiddenViewShrinker = std::make_unique<HiddenWebViewShrinker> (*this);
   #endif
}

ZiderAvoZada::~ZiderAvoZada() = default;

juce::WebBrowserComponent::Options ZiderAvoZada::withViewSettings (const juce::WebBrowserComponent::Options& options)
{
    // Every instance shares one WebView2 profile in the temporary directory.
    const auto webView2Settings = juce::WebBrowserComponent::Options::WinWebView2{}
                                      .withUserDataFolder (juce::File::getSpecialLocation (juce::File::tempDirectory))
                                      .withBackgroundColour (juce::Colours::white);

    return options.withBackend (juce::WebBrowserComponent::Options::Backend::webview2)
                  .withWinWebView2Options (webView2Settings)
                  .withNativeIntegrationEnabled();
}

//==============================================================================
bool ZiderAvoZada::pageAboutToLoad (const juce::String& newURL)
{
    // Exact comparison on purpose: the page is the only thing this view shows.
    return newURL == juce::String (pageUrl);
}

bool ZiderAvoZada::pageLoadHadNetworkError (const juce::String&)
{
    if (pageLoadListener != nullptr)
        pageLoadListener->pageLoadStateChanged (false);

    // The editor's offline panel replaces the engine's own error page.
    return false;
}
