/*
 * Starts the child and reads its output byte by byte until a newline or end of output. A line
 * beginning with "ready" marks the server ready, with the rest kept as text. stop kills a running
 * child, waiting up to five seconds.
 */
#include "support/ChildServer.h"

//==============================================================================
ChildServer::ChildServer (const juce::StringArray& commandLine)
{
    if (! process.start (commandLine, juce::ChildProcess::wantStdOut))
        return;

    // The server prints its ready line or exits; either ends this read.
    juce::String line;
    char c = 0;

    while (process.readProcessOutput (&c, 1) == 1 && c != '\n')
        line << c;

    ready = line.startsWith ("ready");
    readyText = line.fromFirstOccurrenceOf ("ready", false, false).trim();
}

ChildServer::~ChildServer()
{
    stop();
}

void ChildServer::stop()
{
    if (process.isRunning())
    {
        process.kill();
        process.waitForProcessToFinish (5000);
    }
}
