/*
 * Provides helpers for the worker tests. It replaces getaddrinfo so that lookups of one host name
 * block while a HungNameLookup lives, sharing a locked state with that class. patternBytes and
 * writePatternFile produce deterministic bytes that the tests compare with answers. AnswerLog
 * hands out completions that record their first answer under a mutex. ExtraDescriptors and the
 * /proc readers measure or shape the process's descriptors, reads and memory.
 */
#include "workers/WorkerFixtures.h"

#include "support/MessageLoop.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <mutex>
#include <netdb.h>
#include <sys/resource.h>
#include <unistd.h>

//==============================================================================
namespace
{
    // hanging is set by the constructor and cleared by the destructor; begun counts the held
    // lookups. Both are guarded by lock.
    struct LookupState
    {
        std::mutex lock;
        std::condition_variable released;
        bool hanging = false;
        int begun = 0;
    };

    // Never destroyed: a lookup thread may still be leaving it at exit.
    LookupState& lookupState()
    {
        static auto* state = new LookupState();
        return *state;
    }
}

// Found before the C library's by every library of this process (libcurl's
// resolver thread included), as the executable comes first in the lookup order.
extern "C" int getaddrinfo (const char* node, const char* service, const addrinfo* hints, addrinfo** result)
{
    // Only an exact match of the host name is held; a null node or any other name goes to the real
    // lookup.
    if (node != nullptr && std::strcmp (node, HungNameLookup::hostName) == 0)
    {
        auto& state = lookupState();
        std::unique_lock lock (state.lock);
        // Counted before the wait, so lookupsBegun sees lookups that are still held.
        ++state.begun;
        // Waits until hanging is cleared or 20 seconds pass, then fails with the temporary error
        // EAI_AGAIN. With no HungNameLookup alive, hanging is false and it fails at once.
        state.released.wait_for (lock, std::chrono::seconds (20), [&] { return ! state.hanging; });
        return EAI_AGAIN;
    }

    using Lookup = int (*) (const char*, const char*, const addrinfo*, addrinfo**);
    // RTLD_NEXT finds the next definition after this one, the C library's. It is resolved once, on
    // the first call that passes through.
    static const auto realLookup = reinterpret_cast<Lookup> (dlsym (RTLD_NEXT, "getaddrinfo"));
    return realLookup (node, service, hints, result);
}

HungNameLookup::HungNameLookup()
{
    const std::scoped_lock lock (lookupState().lock);
    // begun restarts at zero, so each instance counts only its own lookups.
    lookupState().hanging = true;
    lookupState().begun = 0;
}

HungNameLookup::~HungNameLookup()
{
    {
        const std::scoped_lock lock (lookupState().lock);
        // The flag is cleared under the lock, and waiters are notified after it is released.
        lookupState().hanging = false;
    }

    lookupState().released.notify_all();
}

int HungNameLookup::lookupsBegun() const
{
    const std::scoped_lock lock (lookupState().lock);
    return lookupState().begun;
}

//==============================================================================
juce::MemoryBlock patternBytes (size_t size, int seed)
{
    juce::MemoryBlock data (size);
    auto* bytes = static_cast<juce::uint8*> (data.getData());

    // The pattern repeats every 251 bytes, with values 0 to 250: with seed 3, byte 0 is 3 and byte
    // 248 is (248 + 3) % 251 = 0.
    for (size_t i = 0; i < size; ++i)
        bytes[i] = (juce::uint8) ((i + (size_t) seed) % 251);

    return data;
}

juce::File writePatternFile (const juce::File& file, size_t size, int seed)
{
    file.getParentDirectory().createDirectory();
    file.replaceWithData (patternBytes (size, seed).getData(), size);
    return file;
}

//==============================================================================
AnswerLog::AnswerLog() : state (std::make_shared<State>()) {}

AnswerLog::Completion AnswerLog::newCall (int& callNumber)
{
    // Marks the call released once the last copy of its completion is gone.
    struct ReleaseMarker
    {
        std::shared_ptr<State> state;
        int call;

        ~ReleaseMarker()
        {
            const std::scoped_lock lock (state->lock);
            state->calls[(size_t) call].released = true;
        }
    };

    const std::scoped_lock lock (state->lock);
    // Numbered under the lock, so concurrent calls get distinct indices 0, 1, 2 and so on into
    // calls.
    callNumber = (int) state->calls.size();
    state->calls.emplace_back();

    // The marker holds the shared state, so a completion kept by a worker still writes into live
    // state after the AnswerLog object is gone.
    auto marker = std::make_shared<ReleaseMarker>();
    marker->state = state;
    marker->call = callNumber;

    return [marker] (juce::var value)
    {
        // The thread details are gathered before the lock is taken.
        const auto* thread = juce::Thread::getCurrentThread();
        const auto onMessageThread = juce::MessageManager::getInstance()->isThisTheMessageThread();

        const std::scoped_lock answerLock (marker->state->lock);
        auto& call = marker->state->calls[(size_t) marker->call];

        // Only the first answer is stored; later answers only raise the count. order comes from a
        // counter shared by all calls, so the first call answered gets 0.
        if (call.timesAnswered++ == 0)
        {
            call.answer = value;
            call.thread = thread != nullptr ? thread->getThreadName() : juce::String();
            call.onMessageThread = onMessageThread;
            call.order = marker->state->answersSoFar++;
        }
    };
}

AnswerLog::Call AnswerLog::get (int call) const
{
    const std::scoped_lock lock (state->lock);
    // at throws for an unknown call number. The Call is copied out under the lock.
    return state->calls.at ((size_t) call);
}

int AnswerLog::timesAnswered (int call) const             { return get (call).timesAnswered; }
juce::var AnswerLog::answer (int call) const              { return get (call).answer; }
juce::String AnswerLog::answeringThread (int call) const  { return get (call).thread; }
bool AnswerLog::answeredOnMessageThread (int call) const  { return get (call).onMessageThread; }
int AnswerLog::answerOrder (int call) const               { return get (call).order; }
bool AnswerLog::isReleased (int call) const               { return get (call).released; }

bool AnswerLog::waitForAnswer (int call, int timeoutMilliseconds) const
{
    // The condition is checked again as the loop runs, until it holds or the time runs out.
    return MessageLoop::runUntil ([&] { return timesAnswered (call) > 0; }, timeoutMilliseconds);
}

//==============================================================================
ExtraDescriptors::ExtraDescriptors (int count)
{
    rlimit limit {};

    // Raises the soft limit to count + 1024, capped at the hard limit: with count 4000 and a soft
    // limit of 1024 it becomes 5024.
    if (getrlimit (RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < (rlim_t) count + 1024)
    {
        limit.rlim_cur = std::min (limit.rlim_max, (rlim_t) count + 1024);
        setrlimit (RLIMIT_NOFILE, &limit);
    }

    // Closed on exec, so that no child process (curl, the fixture) holds them.
    while ((int) descriptors.size() < count)
    {
        int ends[2];

        // Each pipe adds two descriptors, so an odd count ends one above it. The first failure
        // stops the loop.
        if (pipe2 (ends, O_CLOEXEC) != 0)
            break;

        descriptors.push_back (ends[0]);
        descriptors.push_back (ends[1]);
    }
}

ExtraDescriptors::~ExtraDescriptors()
{
    for (auto descriptor : descriptors)
        close (descriptor);
}

//==============================================================================
juce::int64 bytesReadByProcess()
{
    juce::StringArray lines;
    // Takes the value from the rchar line, or 0 if no such line is found.
    juce::File ("/proc/self/io").readLines (lines);

    for (const auto& line : lines)
        if (line.startsWith ("rchar:"))
            return line.fromFirstOccurrenceOf (":", false, false).trim().getLargeIntValue();

    return 0;
}

juce::int64 residentBytesOfProcess()
{
    const auto fields = juce::StringArray::fromTokens (juce::File ("/proc/self/statm").loadFileAsString(), " ", {});
    // The second field of statm is the number of resident pages, so it is multiplied by the page
    // size.
    return fields[1].getLargeIntValue() * (juce::int64) sysconf (_SC_PAGESIZE);
}
