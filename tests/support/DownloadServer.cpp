/*
 * Runs the download fixture script as a child server that logs each request's endpoint to a
 * temporary events file, then reads its three ports from the ready text. The URL helpers build
 * loopback addresses from those ports, and requestsSeen rereads the file on every call.
 */
#include "support/DownloadServer.h"

//==============================================================================
DownloadServer::DownloadServer()
    : events (".log"),
      server ({ "python3",
                juce::String (ZEZOD_TESTS_DIR) + "/workers/download_server.py",
                "--events", events.getFile().getFullPathName() })
{
    if (! server.isReady())
        return;

    // Three space-separated numbers are expected; a missing token reads as an empty string and so
    // as port 0, which keeps isReady false.
    const auto numbers = juce::StringArray::fromTokens (server.getReadyText(), " ", {});
    port = numbers[0].getIntValue();
    refusedPort = numbers[1].getIntValue();
    otherPort = numbers[2].getIntValue();
}

juce::String DownloadServer::url (const juce::String& path) const
{
    return "http://127.0.0.1:" + juce::String (port) + path;
}

juce::String DownloadServer::refusedUrl() const
{
    return "http://127.0.0.1:" + juce::String (refusedPort) + "/file/1000";
}

juce::String DownloadServer::otherSchemeUrl (const juce::String& scheme) const
{
    return scheme + "://127.0.0.1:" + juce::String (otherPort) + "/file/1000";
}

int DownloadServer::requestsSeen (const juce::String& endpoint) const
{
    juce::StringArray lines;
    events.getFile().readLines (lines);
    int count = 0;

    for (const auto& line : lines)
        if (line == endpoint)
            ++count;

    return count;
}
