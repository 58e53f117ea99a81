#include <benchmark/benchmark.h>

#include <juce_events/juce_events.h>

#include <csignal>
#include <cstring>

// The editor's web view runs WebKitGTK in a child process, which JUCE starts
// by running this very executable again (see tests/support/TestMain.cpp).
extern "C" int juce_gtkWebkitMain (int argc, const char* const* argv);

int main (int argc, char** argv)
{
    if (argc >= 2 && std::strcmp (argv[1], "--juce-gtkwebkitfork-child") == 0)
        return juce_gtkWebkitMain (argc, argv);

    std::signal (SIGPIPE, SIG_IGN);
    juce::JUCEApplicationBase::createInstance = +[]() -> juce::JUCEApplicationBase* { return nullptr; };

    benchmark::Initialize (&argc, argv);

    // Benchmarks run on the JUCE message thread, as the editor's handlers do.
    juce::ScopedJuceInitialiser_GUI juce;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
