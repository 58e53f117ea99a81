#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

//==============================================================================
/** The C library calls with which the web view starts its process, interposed
    in the test binary: the plug-in's code, linked in, calls these, which pass
    on to the C library unless a fault is armed.

    While an object of this class lives, it arms one fault, and a guard: a
    kill() or waitpid() with a pid of 0 or below (every process the user may
    signal, or any child) is not passed on but refused and recorded, so that a
    regression is reported rather than felt by the machine that runs it.

    Every kill() is noted on its way to the kernel, so that the signals the
    web view sends can be checked.

    Always, as on a machine with the runtime libraries only, dlopen() refuses a
    library name without a version ("libfoo.so"), which only development
    packages install; and it refuses names that contain the text in the
    environment variable ZEZOD_TEST_MISSING_LIBRARY, as where that library
    isn't installed at all. Both hold in the web view's own process too, which
    is this binary run again.
*/
class SystemCallFaults final
{
public:
    enum class Fault
    {
        forkFails,         // fork() fails with EAGAIN, as at the user's process limit
        pipeFails,         // the nth pipe2() from now fails with EMFILE
        execFails,         // the web view's forked child fails to exec (EACCES)
        childDiesAtStart,  // the web view's child is killed before its exec
        childStopsAtStart  // the web view's child stops before its exec, until SIGCONT
    };

    explicit SystemCallFaults (Fault faultToArm, int nthPipe = 1);
    ~SystemCallFaults();

    /** How many kill() calls were noted so far. */
    static int signalsSentSoFar();

    /** The signals sent to a process since the given count of kill() calls. */
    static std::vector<int> signalsSentTo (pid_t pid, int since);

    /** The kill() and waitpid() calls that the guard refused, as text. */
    static std::vector<std::string> refusedCalls();

    /** The library names that dlopen() refused in this process. */
    static std::vector<std::string> refusedLibraries();

    /** True when a forked copy of this process ran its exit handlers, which
        only the process that registered them may do.
    */
    static bool aChildRanTheHostsExitHandlers();

private:
    SystemCallFaults (const SystemCallFaults&) = delete;
    SystemCallFaults& operator= (const SystemCallFaults&) = delete;
};
