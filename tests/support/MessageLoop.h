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
        Returns whether the condition held. With nothing to dispatch it sleeps
        for the given time between looks.
    */
    static bool runUntil (const std::function<bool()>& condition, int timeoutMilliseconds, int idleMilliseconds = 1)
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMilliseconds;

        for (;;)
        {
            if (condition())
                return true;

            if (juce::Time::getMillisecondCounter() >= end)
                return false;

            if (! juce::detail::dispatchNextMessageOnSystemQueue (true))
                juce::Thread::sleep (idleMilliseconds);
        }
    }

    /** Dispatches messages for the given time. */
    static void runFor (int milliseconds, int idleMilliseconds = 1)
    {
        runUntil ([] { return false; }, milliseconds, idleMilliseconds);
    }

    /** Dispatches messages for the given time, looking for them as seldom as
        an idle host does, so that the loop's own CPU time stays small next to
        what is being measured.
    */
    static void idleFor (int milliseconds)
    {
        runFor (milliseconds, 10);
    }
};
