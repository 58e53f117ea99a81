#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

//==============================================================================
/** What /proc tells about this process and the processes it started: the web
    view's child, WebKit's processes below it, their descriptors, and this
    process's own descriptors, threads and CPU time.
*/
struct ProcessInspection
{
    static std::string readProcFile (const std::string& path);

    /** The direct children of a process, over all of its threads. */
    static std::vector<pid_t> childrenOf (pid_t pid);

    /** The web view's own process: the child of this process that JUCE
        started with its child flag, or 0.
    */
    static pid_t findWebViewProcess();

    /** The first process below root whose command line starts with a program
        of that name (for example "WebKitWebProcess"), or 0.
    */
    static pid_t findDescendant (pid_t root, const std::string& programName);

    /** The state letter of a process ('R', 'S', 'T' stopped, 'Z' ended but
        not yet reaped), or 0 when there is no such process.
    */
    static char processState (pid_t pid);

    /** The bytes that a process has read so far through read() and its
        kin, from pipes and files alike (its "rchar"), or -1 when there is
        no such process.
    */
    static long long bytesReadBy (pid_t pid);

    /** What each descriptor of a process refers to ("/dev/null",
        "pipe:[1234]", ...), by descriptor number.
    */
    static std::vector<std::pair<int, std::string>> descriptorsOf (pid_t pid);

    static int countOwnDescriptors();
    static int countOwnThreads();

    /** The ids of this process's threads. */
    static std::vector<std::string> ownThreadIds();

    /** The CPU time, user and system, that this process has used so far. */
    static double ownCpuSeconds();
};
