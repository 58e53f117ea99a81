#include "support/WebViewProcess.h"

#include <benchmark/benchmark.h>

int main (int argc, char** argv)
{
    if (WebViewProcess::isChild (argc, argv))
        return WebViewProcess::runChild (argc, argv);

    WebViewProcess::prepareParent();
    benchmark::Initialize (&argc, argv);

    // Benchmarks run on the JUCE message thread, as the editor's handlers do.
    juce::ScopedJuceInitialiser_GUI juce;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
