#pragma once

#include "support/EditorHarness.h"

#include <optional>

//==============================================================================
/** Talks to the editor the way the hosted page does: native calls go out as
    "__juce__invoke" events through window.__JUCE__.backend, and whatever comes
    back from the editor is recorded in the page, where the test reads it.
*/
class PageBridge final
{
public:
    explicit PageBridge (EditorHarness& harnessToUse);

    /** Installs the page-side recorder. Call once the page has loaded. */
    bool install();

    /** Script that calls a native function the way the page does. */
    static juce::String callScript (const juce::String& name, const juce::Array<juce::var>& params, int resultId);

    /** Script that raises an event towards the editor. */
    static juce::String raiseScript (const juce::String& eventId, const juce::var& payload);

    /** Runs script in the page; true when it ran. */
    bool run (const juce::String& script);

    struct Answer
    {
        int count = 0;
        juce::var result;
    };

    /** The answers received so far, by result id. */
    std::map<int, Answer> getAnswers();

    /** The result ids in the order their answers arrived. */
    std::vector<int> getArrivalOrder();

    /** Every event id that the editor sent to the page, answers included. */
    juce::StringArray getEventsReceived();

    /** Pumps the message loop until every listed call has been answered. */
    bool waitForAnswers (const std::vector<int>& resultIds, int timeoutMilliseconds = 10000);

    /** Calls "getPluginVersion" and waits for its answer. The editor handles
        the page's messages one by one, in order, so once this returns every
        message sent before it has been handled.
    */
    bool roundTrip (int resultId);

private:
    std::optional<juce::var> readRecord();

    EditorHarness& harness;

    JUCE_DECLARE_NON_COPYABLE (PageBridge)
};
