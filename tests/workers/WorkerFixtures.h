#pragma once

#include "support/ChildServer.h"
#include "support/DownloadServer.h"
#include "support/StdoutCapture.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <memory>
#include <ostream>
#include <mutex>
#include <vector>

//==============================================================================
/** While one of these lives, name lookups in this process for its host name
    never answer (the test executable stands in for getaddrinfo for that one
    name); any other name is looked up as usual. When it goes, the waiting
    lookups fail. A lookup also gives up on its own after a while, so that a
    fault shows as a long hold, never as a test that hangs.
*/
class HungNameLookup final
{
public:
    HungNameLookup();
    ~HungNameLookup();

    static constexpr const char* hostName = "lookup-never-answers.test";

    /** How many lookups of the host name have begun. */
    int lookupsBegun() const;

    JUCE_DECLARE_NON_COPYABLE (HungNameLookup)
};

//==============================================================================
/** The bytes that the server sends for /file/<size>?seed=<seed>. */
juce::MemoryBlock patternBytes (size_t size, int seed);

/** Writes the pattern into a file and returns it. */
juce::File writePatternFile (const juce::File& file, size_t size, int seed);

//==============================================================================
/** Completions that record what they are called with, from any thread: how
    often, with what, on which thread, in which order overall, and whether
    the completion has been released (the worker that held it is gone).
*/
class AnswerLog final
{
public:
    using Completion = juce::WebBrowserComponent::NativeFunctionCompletion;

    AnswerLog();

    /** A completion for a new call; its number is written to callNumber. */
    Completion newCall (int& callNumber);

    int timesAnswered (int call) const;
    juce::var answer (int call) const;
    juce::String answeringThread (int call) const;
    bool answeredOnMessageThread (int call) const;

    /** The position of the call's first answer among all answers, or -1. */
    int answerOrder (int call) const;

    bool isReleased (int call) const;

    /** Pumps the message loop until the call is answered or the time is up. */
    bool waitForAnswer (int call, int timeoutMilliseconds) const;

private:
    struct Call
    {
        int timesAnswered = 0;
        juce::var answer;
        juce::String thread;
        bool onMessageThread = false;
        int order = -1;
        bool released = false;
    };

    struct State
    {
        mutable std::mutex lock;
        std::vector<Call> calls;
        int answersSoFar = 0;
    };

    Call get (int call) const;

    std::shared_ptr<State> state;
};

//==============================================================================
/** Descriptors held open for as long as this object lives (Linux), as a host
    with many files open has them: every descriptor opened meanwhile gets a
    number above all of these. Raises the process's soft limit where needed.
*/
class ExtraDescriptors final
{
public:
    explicit ExtraDescriptors (int count);
    ~ExtraDescriptors();

    /** How many are open (fewer than asked when the hard limit forbids more). */
    int size() const { return (int) descriptors.size(); }

private:
    std::vector<int> descriptors;

    JUCE_DECLARE_NON_COPYABLE (ExtraDescriptors)
};

//==============================================================================
/** Bytes that this process has read through system calls so far (Linux). */
juce::int64 bytesReadByProcess();

/** Memory that this process holds resident right now (Linux). */
juce::int64 residentBytesOfProcess();

namespace juce
{
    /** Shows answers in test failures as JSON, shortened. */
    inline void PrintTo (const var& value, std::ostream* out)
    {
        const auto text = JSON::toString (value, true);
        *out << (text.length() > 200 ? text.substring (0, 200) + "..." : text);
    }

    inline void PrintTo (const File& file, std::ostream* out)
    {
        *out << file.getFullPathName();
    }
}
