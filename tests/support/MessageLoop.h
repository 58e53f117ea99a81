#pragma once

#include <juce_events/juce_events.h>

#include <functional>

namespace juce::detail
{
    // JUCE's own loop step; a plug-in build has no runDispatchLoopUntil.
    bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

//==============================================================================
/** Pumps the JUCE message loop on the calling (message) thread. */
struct MessageLoop
{
    /** Dispatches messages until the condition holds or the time is up.
        Returns whether the condition held.
    */
    static bool runUntil (const std::function<bool()>& condition, int timeoutMilliseconds)
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMilliseconds;

        for (;;)
        {
            if (condition())
                return true;

            if (juce::Time::getMillisecondCounter() >= end)
                return false;

            if (! juce::detail::dispatchNextMessageOnSystemQueue (true))
                juce::Thread::sleep (1);
        }
    }

    /** Dispatches messages for the given time. */
    static void runFor (int milliseconds)
    {
        runUntil ([] { return false; }, milliseconds);
    }
};
