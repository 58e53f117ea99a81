#pragma once

#include <juce_events/juce_events.h>

//==============================================================================
/** A timer on the message thread that notes the longest time between two of
    its callbacks: how long the message thread was held at a stretch, as a
    host's window would feel it.
*/
class MessageThreadWatch final : private juce::Timer
{
public:
    explicit MessageThreadWatch (int intervalMilliseconds = 5)
    {
        restart();
        startTimer (intervalMilliseconds);
    }

    ~MessageThreadWatch() override { stopTimer(); }

    /** Forgets what was noted so far and starts counting from now. */
    void restart()
    {
        last = now();
        longest = 0.0;
    }

    /** The longest gap so far, the one still open included. */
    double getLongestGapMilliseconds() const { return juce::jmax (longest, now() - last); }

private:
    void timerCallback() override
    {
        const auto time = now();
        longest = juce::jmax (longest, time - last);
        last = time;
    }

    static double now() { return juce::Time::getMillisecondCounterHiRes(); }

    double last = 0.0, longest = 0.0;
};
