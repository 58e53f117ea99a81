#include "editor/LinkOpener.h"

#if JUCE_LINUX
 #include <cerrno>
 #include <sys/wait.h>
 #include <unistd.h>
#endif

#if JUCE_LINUX
namespace
{
    juce::File findOnPath (const juce::String& program)
    {
        const auto path = juce::SystemStats::getEnvironmentVariable ("PATH", "/usr/local/bin:/usr/bin:/bin");

        for (const auto& folder : juce::StringArray::fromTokens (path, ":", {}))
        {
            if (! juce::File::isAbsolutePath (folder))
                continue;

            const auto candidate = juce::File (folder).getChildFile (program);

            if (candidate.existsAsFile() && access (candidate.getFullPathName().toRawUTF8(), X_OK) == 0)
                return candidate;
        }

        return {};
    }
}
#endif

//==============================================================================
bool LinkOpener::openInDefaultBrowser (const juce::String& address)
{
   #if JUCE_LINUX
    const auto opener = findOnPath ("xdg-open");

    if (opener == juce::File())
        return false;

    // Everything the child needs is prepared before fork(): between fork()
    // and exec() a child of a multi-threaded host may only make async-signal-
    // safe calls. The intermediate child exits at once and is reaped here, so
    // the opener is adopted by init and leaves no zombie behind in the host.
    const auto openerPath = opener.getFullPathName().toStdString();
    const auto argument = address.toStdString();
    char* const argv[] = { const_cast<char*> (openerPath.c_str()), const_cast<char*> (argument.c_str()), nullptr };

    const auto child = fork();

    if (child < 0)
        return false;

    if (child == 0)
    {
        setsid();

        // Nothing of the host's goes to the opener or the browser it starts:
        // no pipe to the web process (which a browser would keep alive), no
        // open part file, no socket. glibc's closefrom is one close_range
        // call, with a fallback that neither allocates nor locks.
        closefrom (STDERR_FILENO + 1);

        if (fork() == 0)
        {
            execv (argv[0], argv);
            _exit (127);
        }

        _exit (0);
    }

    int status = 0;

    while (waitpid (child, &status, 0) < 0 && errno == EINTR)
        ;

    return WIFEXITED (status) && WEXITSTATUS (status) == 0;
   #else
    return juce::URL (address).launchInDefaultBrowser();
   #endif
}
