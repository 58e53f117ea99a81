#include "support/SystemCallFaults.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <mutex>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
    using Fault = SystemCallFaults::Fault;

    // While an object lives, its fault is armed and the guard is on.
    std::atomic<bool> armed { false };
    std::atomic<Fault> armedFault { Fault::forkFails };
    std::atomic<int> pipesUntilFailure { 0 };

    // Written from any thread, so a fixed table of plain numbers.
    struct RefusedCall
    {
        bool isKill;
        pid_t pid;
        int argument;
    };

    constexpr int maxRefusedCalls = 64;
    RefusedCall refused[maxRefusedCalls];
    std::atomic<int> numRefused { 0 };

    struct SentSignal
    {
        pid_t pid;
        int signal;
    };

    constexpr int maxSentSignals = 1 << 16;
    SentSignal sentSignals[maxSentSignals];
    std::atomic<int> numSentSignals { 0 };

    std::mutex librariesLock;
    std::vector<std::string> librariesRefused;

    // Where a forked copy that runs this process's exit handlers leaves a mark.
    const pid_t hostPid = getpid();
    char exitMarkPath[256] = {};

    void markExitHandlersRunInAChild()
    {
        if (getpid() == hostPid || exitMarkPath[0] == 0)
            return;

        const auto fd = ::open (exitMarkPath, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);

        if (fd >= 0)
        {
            [[maybe_unused]] const auto written = ::write (fd, "x", 1);
            ::close (fd);
        }
    }

    void recordRefusal (bool isKill, pid_t pid, int argument)
    {
        const auto index = numRefused.fetch_add (1);

        if (index < maxRefusedCalls)
            refused[index] = { isKill, pid, argument };
    }

    bool isArmed (Fault fault)
    {
        return armed.load() && armedFault.load() == fault;
    }

    template <typename Function>
    Function next (const char* name)
    {
        return reinterpret_cast<Function> (dlsym (RTLD_NEXT, name));
    }

    // Looked up before any test runs: a lookup in a forked child of a
    // threaded process could meet a lock that another thread held.
    const auto realFork   = next<pid_t (*)()> ("fork");
    const auto realDlopen = next<void* (*) (const char*, int)> ("dlopen");

    bool isRefusedLibrary (const char* file)
    {
        if (file == nullptr || std::strchr (file, '/') != nullptr)
            return false;

        const auto length = std::strlen (file);

        if (length >= 3 && std::strcmp (file + length - 3, ".so") == 0)
            return true;

        const auto* missing = std::getenv ("ZEZOD_TEST_MISSING_LIBRARY");
        return missing != nullptr && *missing != 0 && std::strstr (file, missing) != nullptr;
    }
}

//==============================================================================
// The interposed calls. Their exception specifications follow the C library's
// declarations.

// The calls that a forked child may make before its exec go straight to the
// kernel, as async-signal-safe calls must.

extern "C" pid_t fork() noexcept
{
    if (isArmed (Fault::forkFails))
    {
        errno = EAGAIN;
        return -1;
    }

    return realFork();
}

extern "C" int pipe2 (int fds[2], int flags) noexcept
{
    if (isArmed (Fault::pipeFails) && pipesUntilFailure.fetch_sub (1) == 1)
    {
        errno = EMFILE;
        return -1;
    }

    return (int) syscall (SYS_pipe2, fds, flags);
}

// The faults of the child act only in the web view's own child, which is
// started with JUCE's child flag; other programs that JUCE starts (a settings
// query, say) are left alone.
static bool actsOnThisChild (char* const argv[])
{
    for (auto* const* arg = argv; *arg != nullptr; ++arg)
        if (std::strcmp (*arg, "--juce-gtkwebkitfork-child") == 0)
            return true;

    return false;
}

// Returns false when the exec is to fail.
static bool childFaultLetsExecGoOn (char* const argv[])
{
    if (! actsOnThisChild (argv))
        return true;

    if (isArmed (Fault::execFails))
    {
        errno = EACCES;
        return false;
    }

    if (isArmed (Fault::childDiesAtStart))
        syscall (SYS_kill, getpid(), SIGKILL);
    else if (isArmed (Fault::childStopsAtStart))
        syscall (SYS_kill, getpid(), SIGSTOP);

    return true;
}

extern "C" int execv (const char* path, char* const argv[]) noexcept
{
    if (! childFaultLetsExecGoOn (argv))
        return -1;

    return (int) syscall (SYS_execve, path, argv, environ);
}

extern "C" int fexecve (int fd, char* const argv[], char* const envp[]) noexcept
{
    if (! childFaultLetsExecGoOn (argv))
        return -1;

    return (int) syscall (SYS_execveat, fd, "", argv, envp, AT_EMPTY_PATH);
}

extern "C" int kill (pid_t pid, int signal) noexcept
{
    const auto index = numSentSignals.fetch_add (1);

    if (index < maxSentSignals)
        sentSignals[index] = { pid, signal };

    if (pid <= 0 && armed.load())
    {
        recordRefusal (true, pid, signal);
        errno = EPERM;
        return -1;
    }

    return (int) syscall (SYS_kill, pid, signal);
}

extern "C" pid_t waitpid (pid_t pid, int* status, int options)
{
    if (pid <= 0 && armed.load())
    {
        recordRefusal (false, pid, options);
        errno = ECHILD;
        return -1;
    }

    return (pid_t) syscall (SYS_wait4, pid, status, options, nullptr);
}

extern "C" void* dlopen (const char* file, int mode) noexcept
{
    if (isRefusedLibrary (file))
    {
        {
            const std::lock_guard lock { librariesLock };
            librariesRefused.emplace_back (file);
        }

        // Leaves the dynamic linker's own message for the caller's dlerror().
        const auto missingPath = std::string ("/nonexistent/") + file;
        return realDlopen (missingPath.c_str(), mode);
    }

    return realDlopen (file, mode);
}

//==============================================================================
SystemCallFaults::SystemCallFaults (Fault faultToArm, int nthPipe)
{
    if (faultToArm == Fault::execFails && exitMarkPath[0] == 0)
    {
        std::snprintf (exitMarkPath, sizeof (exitMarkPath), "/tmp/zezod-exit-handlers-%d", (int) hostPid);
        ::unlink (exitMarkPath);
        std::atexit (markExitHandlersRunInAChild);
    }

    numRefused = 0;
    pipesUntilFailure = nthPipe;
    armedFault = faultToArm;
    armed = true;
}

SystemCallFaults::~SystemCallFaults()
{
    armed = false;

    if (exitMarkPath[0] != 0)
        ::unlink (exitMarkPath);
}

int SystemCallFaults::signalsSentSoFar()
{
    return numSentSignals.load();
}

std::vector<int> SystemCallFaults::signalsSentTo (pid_t pid, int since)
{
    std::vector<int> signals;

    for (auto i = since; i < std::min (numSentSignals.load(), maxSentSignals); ++i)
        if (sentSignals[i].pid == pid)
            signals.push_back (sentSignals[i].signal);

    return signals;
}

std::vector<std::string> SystemCallFaults::refusedCalls()
{
    std::vector<std::string> calls;

    for (int i = 0; i < std::min (numRefused.load(), maxRefusedCalls); ++i)
    {
        const auto& call = refused[i];
        calls.push_back (std::string (call.isKill ? "kill (" : "waitpid (") + std::to_string (call.pid)
                         + ", " + std::to_string (call.argument) + ")");
    }

    return calls;
}

std::vector<std::string> SystemCallFaults::refusedLibraries()
{
    const std::lock_guard lock { librariesLock };
    return librariesRefused;
}

bool SystemCallFaults::aChildRanTheHostsExitHandlers()
{
    return exitMarkPath[0] != 0 && ::access (exitMarkPath, F_OK) == 0;
}
