#pragma once

#include <juce_gui_extra/juce_gui_extra.h>

//==============================================================================
/** The maker's page address: the only address the web view lets load. */
inline constexpr const char* pageUrl = "https://" ZEZOD_SERVICE_HOST "/plugin/m3vx7kpzr";

//==============================================================================
/** The editor's web view: shows the hosted page, refuses every other address
    and tells its listener when a navigation fails.

    Everything here runs on the message thread.
*/
class ZiderAvoZada final : public juce::WebBrowserComponent
{
public:
    //==============================================================================
    /** Told when a navigation fails; the view only ever reports false. */
    struct PageLoadListener
    {
        virtual void pageLoadStateChanged (bool pageAvailable) = 0;
    };

    //==============================================================================
    /** Takes the editor's options (with the page bridge) and adds the view's own
        back end and WebView2 settings. The given options are not changed.
    */
    explicit ZiderAvoZada (const juce::WebBrowserComponent::Options& options);
    ~ZiderAvoZada() override;

    //==============================================================================
    bool pageAboutToLoad (const juce::String& newURL) override;
    bool pageLoadHadNetworkError (const juce::String& errorInfo) override;

    //==============================================================================
    /** Not owned; set by the editor before it first loads the page. */
    PageLoadListener* pageLoadListener = nullptr;

private:
    static juce::WebBrowserComponent::Options withViewSettings (const juce::WebBrowserComponent::Options& options);

   #if JUCE_LINUX
    std::unique_ptr<juce::ComponentListener> hiddenViewShrinker;
   #endif

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZiderAvoZada)
};
