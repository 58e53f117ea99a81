/*
 * Reads Linux /proc files to find children and deeper descendants, and to report a process's
 * state, bytes read and descriptors, plus this process's descriptors, threads and CPU time.
 * Everything goes through readProcFile, so a vanished process or an unreadable file gives empty
 * text, which each reader turns into an empty list, 0 or -1.
 */
#include "support/ProcessInspection.h"

#include <algorithm>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <sstream>
#include <sys/resource.h>
#include <unistd.h>

namespace
{
    std::vector<std::string> entriesOf (const std::string& folder)
    {
        std::vector<std::string> names;

        if (auto* dir = opendir (folder.c_str()))
        {
            // Skipping names that begin with a dot drops "." and "..".
            while (const auto* entry = readdir (dir))
                if (entry->d_name[0] != '.')
                    names.emplace_back (entry->d_name);

            closedir (dir);
        }

        return names;
    }

    std::string commandLineOf (pid_t pid)
    {
        auto commandLine = ProcessInspection::readProcFile ("/proc/" + std::to_string (pid) + "/cmdline");
        // cmdline separates arguments with NUL bytes. Once they are spaces, the first word is the
        // program and flags can be found with find.
        std::replace (commandLine.begin(), commandLine.end(), '\0', ' ');
        return commandLine;
    }
}

//==============================================================================
std::string ProcessInspection::readProcFile (const std::string& path)
{
    std::ifstream in (path, std::ios::binary);
    return { std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>() };
}

std::vector<pid_t> ProcessInspection::childrenOf (pid_t pid)
{
    std::vector<pid_t> children;
    const auto tasks = "/proc/" + std::to_string (pid) + "/task/";

    // The kernel lists children per thread, so a child started from any thread is found only by
    // reading every thread's file.
    for (const auto& task : entriesOf (tasks))
    {
        std::istringstream list (readProcFile (tasks + task + "/children"));

        for (pid_t child = 0; list >> child;)
            children.push_back (child);
    }

    return children;
}

pid_t ProcessInspection::findWebViewProcess()
{
    for (const auto child : childrenOf (getpid()))
        if (commandLineOf (child).find ("--juce-gtkwebkitfork-child") != std::string::npos)
            return child;

    return 0;
}

pid_t ProcessInspection::findDescendant (pid_t root, const std::string& programName)
{
    if (root <= 0)
        return 0;

    for (const auto child : childrenOf (root))
    {
        const auto commandLine = commandLineOf (child);
        const auto program = commandLine.substr (0, commandLine.find (' '));

        // Only the end of the first word is compared, so "/usr/lib/x/WebKitWebProcess" matches
        // "WebKitWebProcess". Each child is checked before its own children.
        if (program.size() >= programName.size()
            && program.compare (program.size() - programName.size(), programName.size(), programName) == 0)
            return child;

        if (const auto below = findDescendant (child, programName); below > 0)
            return below;
    }

    return 0;
}

char ProcessInspection::processState (pid_t pid)
{
    const auto stat = readProcFile ("/proc/" + std::to_string (pid) + "/stat");
    // The name in parentheses may itself contain ')' or spaces, so the last ')' is used. The
    // letter sits one space after it, as in "12 (a) b) S ...".
    const auto end = stat.rfind (')');
    return end != std::string::npos && end + 2 < stat.size() ? stat[end + 2] : 0;
}

long long ProcessInspection::bytesReadBy (pid_t pid)
{
    std::istringstream io (readProcFile ("/proc/" + std::to_string (pid) + "/io"));

    // The fields come as "name: value" pairs, such as "rchar: 5120".
    for (std::string field; io >> field;)
    {
        long long value = 0;

        if (! (io >> value))
            break;

        if (field == "rchar:")
            return value;
    }

    return -1;
}

std::vector<std::pair<int, std::string>> ProcessInspection::descriptorsOf (pid_t pid)
{
    std::vector<std::pair<int, std::string>> descriptors;
    const auto folder = "/proc/" + std::to_string (pid) + "/fd/";

    for (const auto& name : entriesOf (folder))
    {
        char target[4096];
        // readlink adds no terminating NUL, so the returned length bounds the text. A descriptor
        // closed after the listing gives -1 and is skipped.
        const auto length = readlink ((folder + name).c_str(), target, sizeof (target));

        if (length >= 0)
            descriptors.emplace_back (std::stoi (name), std::string (target, (size_t) length));
    }

    return descriptors;
}

int ProcessInspection::countOwnDescriptors()
{
    return (int) entriesOf ("/proc/self/fd").size() - 1; // the listing's own
}

int ProcessInspection::countOwnThreads()
{
    return (int) ownThreadIds().size();
}

std::vector<std::string> ProcessInspection::ownThreadIds()
{
    return entriesOf ("/proc/self/task");
}

double ProcessInspection::ownCpuSeconds()
{
    rusage usage {};
    getrusage (RUSAGE_SELF, &usage);

    // For example, 1 s plus 250000 µs gives 1.25.
    const auto seconds = [] (const timeval& t) { return (double) t.tv_sec + (double) t.tv_usec / 1.0e6; };
    return seconds (usage.ru_utime) + seconds (usage.ru_stime);
}
