#pragma once

#include "support/ChildServer.h"

//==============================================================================
/** The plain HTTP fixture on loopback (download_server.py), killed when this
    object goes. Every request's endpoint is logged, so a test can wait until
    the server has seen a request instead of guessing a delay.
*/
class DownloadServer final
{
public:
    DownloadServer();

    bool isReady() const { return port > 0; }

    /** The address of an endpoint, for example url ("/file/1000?seed=2"). */
    juce::String url (const juce::String& path) const;

    /** An address on a port where nothing listens. */
    juce::String refusedUrl() const;

    /** An address with another scheme on a port that records each connection
        as a request to the endpoint "other".
    */
    juce::String otherSchemeUrl (const juce::String& scheme) const;

    /** How many requests to an endpoint ("file", "silent", ...) have arrived. */
    int requestsSeen (const juce::String& endpoint) const;

private:
    juce::TemporaryFile events;
    ChildServer server;
    int port = 0;
    int refusedPort = 0;
    int otherPort = 0;

    JUCE_DECLARE_NON_COPYABLE (DownloadServer)
};
