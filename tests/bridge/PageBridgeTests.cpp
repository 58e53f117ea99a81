/*
 * Exercises the editor's native functions through the page bridge, checking what each call does
 * and which answers the page gets. RecordingOpener puts a recording "xdg-open" script first on
 * PATH, moves the working folder into one that only openers share, and holds an extra descriptor
 * open; each opener run appends a JSON line of its arguments and open descriptors, which getRuns
 * reads back in sorted order. countThreads lets a test wait until file-reading workers have ended.
 * The tests cover case-sensitive function names, which addresses openLinkInBrowser passes on and
 * how, what descriptors an opener inherits, answers lost while the offline panel shows, and the
 * order of worker answers.
 */
#include "BridgeFixture.h"

#include "support/MessageLoop.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace
{
    using PageBridgeTest = BridgeFixture;

    // Builds a call's params from a brace list of mixed values, such as strings, numbers, void and
    // bools.
    juce::Array<juce::var> args (std::initializer_list<juce::var> values)
    {
        return juce::Array<juce::var> (values);
    }

    //==============================================================================
    /** A stand-in for the desktop's "xdg-open", first on PATH: it records the
        arguments of every run and the descriptors that the run was handed.

        The test holds a descriptor open that any child would inherit, as a
        host holds its pipes and files. Every opener starts in a working
        folder of its own, which tells the test which processes are openers.
    */
    class RecordingOpener final
    {
    public:
        // The order of setup matters: the script and folders come first, then PATH and the working
        // folder, and the bait descriptor last, so nothing opened later sits below it.
        explicit RecordingOpener (const juce::File& folder)
            : record (folder.getChildFile ("opened.jsonl")),
              openersFolder (folder.getChildFile ("openers")),
              previousPath (juce::SystemStats::getEnvironmentVariable ("PATH", {})),
              previousDirectory (juce::File::getCurrentWorkingDirectory())
        {
            const auto bin = folder.getChildFile ("bin");
            bin.createDirectory();
            openersFolder.createDirectory();

            // The descriptors are listed before anything else is opened.
            const auto script = bin.getChildFile ("xdg-open");
            // The record path goes through JSON::toString so that it lands in the script as a
            // quoted string literal; the file is written without a BOM and with "\n" line endings.
            script.replaceWithText ("#!/usr/bin/env python3\n"
                                    "import json, os, sys\n"
                                    "def isOpen (fd):\n"
                                    "    try:\n"
                                    "        os.fstat (fd)\n"
                                    "        return True\n"
                                    "    except OSError:\n"
                                    "        return False\n"
                                    "fds = sorted (int (n) for n in os.listdir ('/proc/self/fd') if isOpen (int (n)))\n"
                                    "with open (" + juce::JSON::toString (record.getFullPathName()) + ", 'a') as record:\n"
                                    "    record.write (json.dumps ({ 'args': sys.argv[1:], 'fds': fds }) + '\\n')\n",
                                    false, false, "\n");
            script.setExecutePermission (true);

            // Putting bin first means a lookup of "xdg-open" on PATH finds this script before any
            // system one; the change affects this process and every child it starts afterwards.
            setenv ("PATH", (bin.getFullPathName() + ":" + previousPath).toRawUTF8(), 1);
            // Children inherit this working folder, which is how anOpenerIsRunning tells openers
            // apart from other processes.
            openersFolder.setAsCurrentWorkingDirectory();

            // Opened without close-on-exec, so a child inherits it unless its descriptors are
            // closed before the opener runs.
            bait = open ("/dev/null", O_RDONLY);
        }

        ~RecordingOpener()
        {
            // Only a descriptor that open() actually returned is closed.
            if (bait >= 0)
                close (bait);

            // PATH and the working folder are put back so that later tests start from the
            // process's earlier state.
            previousDirectory.setAsCurrentWorkingDirectory();
            setenv ("PATH", previousPath.toRawUTF8(), 1);
        }

        // A descriptor of 0, 1 or 2 would hide among the "0 1 2" that every run is expected to
        // show, so only a higher number proves anything.
        bool holdsBait() const { return bait > STDERR_FILENO; }

        /** Waits until no opener started so far is running: no process but
            this one works in the openers' folder.
        */
        bool waitForStartedOpenersToExit (int timeoutMilliseconds = 10000)
        {
            // The deadline is measured on the millisecond counter, and the check runs every 20 ms
            // until it passes or time runs out.
            const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMilliseconds;

            while (juce::Time::getMillisecondCounter() < end)
            {
                if (! anOpenerIsRunning())
                    return true;

                juce::Thread::sleep (20);
            }

            return false;
        }

        struct Run
        {
            juce::StringArray arguments;
            juce::String descriptors; // as "0 1 2"
        };

        /** The runs, sorted by their arguments (runs may finish in any order). */
        std::vector<Run> getRuns() const
        {
            std::vector<Run> runs;

            // Each run appends one JSON line; blank lines, such as one after the final newline,
            // are skipped.
            for (const auto& line : juce::StringArray::fromLines (record.loadFileAsString()))
            {
                if (line.isEmpty())
                    continue;

                const auto entry = juce::JSON::parse (line);
                Run run;

                if (const auto* arguments = entry.getProperty ("args", {}).getArray())
                    for (const auto& argument : *arguments)
                        run.arguments.add (argument.toString());

                if (const auto* descriptors = entry.getProperty ("fds", {}).getArray())
                    for (const auto& descriptor : *descriptors)
                        run.descriptors << (run.descriptors.isEmpty() ? "" : " ") << (int) descriptor;

                runs.push_back (run);
            }

            // The sort key is the arguments joined by newlines, the same key the tests use to sort
            // their expected runs, so the two lists can be compared index by index.
            std::sort (runs.begin(), runs.end(), [] (const auto& a, const auto& b)
                       { return a.arguments.joinIntoString ("\n") < b.arguments.joinIntoString ("\n"); });
            return runs;
        }

    private:
        bool anOpenerIsRunning() const
        {
            // This process also works in the openers' folder, so its own pid is skipped.
            const auto self = juce::String (getpid());

            for (const auto& process : juce::File ("/proc").findChildFiles (juce::File::findDirectories, false))
            {
                const auto name = process.getFileName();

                // Only numeric entries under /proc are processes.
                if (name == self || ! name.containsOnly ("0123456789"))
                    continue;

                // A process whose cwd link can't be read does not match, so it never counts as a
                // running opener.
                if (process.getChildFile ("cwd").getLinkedTarget() == openersFolder)
                    return true;
            }

            return false;
        }

        juce::File record, openersFolder;
        juce::String previousPath;
        juce::File previousDirectory;
        int bait = -1;
    };

    //==============================================================================
    /** The threads of this process: a worker counts from the moment it is
        created until it has ended.
    */
    int countThreads()
    {
        // Each thread of the process has its own directory under /proc/self/task.
        return juce::File ("/proc/self/task").getNumberOfChildFiles (juce::File::findDirectories);
    }
}

//==============================================================================
TEST_F (PageBridgeTest, versionIsAnsweredWithOrWithoutArguments)
{
    // Both calls go in one script; the second call's extra params of mixed types must not change
    // its answer.
    ASSERT_TRUE (bridge->run (PageBridge::callScript ("getPluginVersion", {}, 1)
                              + PageBridge::callScript ("getPluginVersion", args ({ "ignored", 7, juce::var(), true }), 2)));
    ASSERT_TRUE (bridge->waitForAnswers ({ 1, 2 }));

    for (const auto& [id, answer] : bridge->getAnswers())
    {
        // A count of 1 means the answer arrived exactly once.
        EXPECT_EQ (answer.count, 1) << "call " << id;
        EXPECT_TRUE (answer.result.isString()) << "call " << id;
        EXPECT_EQ (answer.result.toString(), "0.8.5") << "call " << id;
    }
}

TEST_F (PageBridgeTest, namesDifferingOnlyInCaseReachNoFunction)
{
    // The file must still exist at the end, which shows that neither case variant of deleteFile
    // reached the real function.
    const auto voice = addLibraryFile ("voice-1", "voice 1.wav", "RIFF");

    const struct
    {
        const char* name;
        juce::Array<juce::var> params;
    } calls[] = {
        { "getpluginversion", {} },
        { "GetPluginVersion", {} },
        { "GETPLUGINVERSION", {} },
        { "getFilesondisk",   {} },
        { "deletefile",       args ({ "voice-1" }) },
        { "DeleteFile",       args ({ "voice-1" }) },
    };

    juce::String script;
    int id = 1;

    // The calls get ids 1 to 6, in table order.
    for (const auto& call : calls)
        script << PageBridge::callScript (call.name, call.params, id++);

    ASSERT_TRUE (bridge->run (script));

    // Handled one by one, in order: once this is answered, so were the others.
    ASSERT_TRUE (bridge->roundTrip (100));

    const auto answers = bridge->getAnswers();
    // Only roundTrip's id 100 is answered, none of ids 1 to 6.
    EXPECT_EQ (answers.size(), 1u);
    EXPECT_EQ (answers.count (100), 1u);
    EXPECT_TRUE (voice.existsAsFile());
}

TEST_F (PageBridgeTest, onlyWebAddressesReachTheOpenerEachAsOneArgument)
{
    const auto folder = home.getFolder();
    // A marker file exists only if a shell ran the touch command embedded in an address.
    const auto marker = [&] (int n) { return folder.getChildFile ("ran-" + juce::String (n)); };

    // Created before any call is sent, so PATH and the working folder are already in effect when
    // the editor starts an opener.
    RecordingOpener opener (folder);

    const struct
    {
        const char* name;
        juce::Array<juce::var> params;
        bool opens;
    } cases[] = {
        { "openLinkInBrowser", args ({ "http://example.invalid/page" }), true },
        { "openLinkInBrowser", args ({ "HTTPS://EXAMPLE.INVALID/PAGE" }), true },
        { "openLinkInBrowser", args ({ "hTTp://example.invalid/a b?q=1&r=%41#part" }), true },
        { "openLinkInBrowser", args ({ "https://example.invalid/$(touch " + marker (1).getFullPathName() + ")" }), true },
        { "openLinkInBrowser", args ({ "https://example.invalid/`touch " + marker (2).getFullPathName() + "`" }), true },
        { "openLinkInBrowser", args ({ "https://example.invalid/\"; touch " + marker (3).getFullPathName() + "; \"" }), true },
        { "openLinkInBrowser", args ({ "https://example.invalid/'$(touch " + marker (4).getFullPathName() + ")'" }), true },
        { "openLinkInBrowser", args ({ "https://example.invalid/first", "https://example.invalid/second" }), true },

        { "openLinkInBrowser", args ({ "/usr/bin/xterm" }), false },
        { "openLinkInBrowser", args ({ "xterm" }), false },
        { "openLinkInBrowser", args ({ "file:///etc/passwd" }), false },
        { "openLinkInBrowser", args ({ "FILE:///etc/passwd" }), false },
        { "openLinkInBrowser", args ({ "mailto:someone@example.invalid" }), false },
        { "openLinkInBrowser", args ({ "someone@example.invalid" }), false },
        { "openLinkInBrowser", args ({ "javascript:alert(1)" }), false },
        { "openLinkInBrowser", args ({ "ftp://example.invalid/" }), false },
        { "openLinkInBrowser", args ({ "https:/example.invalid/" }), false },
        { "openLinkInBrowser", args ({ " https://example.invalid/" }), false },
        { "openLinkInBrowser", args ({ 42 }), false },
        { "openLinkInBrowser", args ({ "" }), false },
        { "openLinkInBrowser", {}, false },
        { "openlinkinbrowser", args ({ "https://example.invalid/case" }), false },
    };

    juce::String script;
    std::vector<juce::StringArray> expectedRuns;
    int id = 1;

    for (const auto& c : cases)
    {
        // Rejected cases still take ids, so the id sequence matches the table order.
        script << PageBridge::callScript (c.name, c.params, id++);

        // Only params[0] is expected: in the case with two addresses, a single run with just the
        // first address is expected.
        if (c.opens)
            expectedRuns.push_back (juce::StringArray (c.params[0].toString()));
    }

    // A non-ASCII address must reach the opener unchanged, although the script carries it as ASCII
    // escapes.
    const auto unicodeAddress = juce::String::fromUTF8 ("https://b\xc3\xbc" "cher.example/stra\xc3\x9f" "e?\xc3\xb6=1");
    script << PageBridge::callScript ("openLinkInBrowser", args ({ unicodeAddress }), id++);
    expectedRuns.push_back (juce::StringArray (unicodeAddress));

    ASSERT_TRUE (bridge->run (script));
    ASSERT_TRUE (bridge->roundTrip (100));

    // Runs write their record line at the end, so the record is read only after every started
    // opener has exited.
    ASSERT_TRUE (opener.waitForStartedOpenersToExit());

    std::sort (expectedRuns.begin(), expectedRuns.end(), [] (const auto& a, const auto& b)
               { return a.joinIntoString ("\n") < b.joinIntoString ("\n"); });

    const auto runs = opener.getRuns();
    // Equal counts mean no rejected case started an opener and no accepted case started two.
    ASSERT_EQ (runs.size(), expectedRuns.size());

    for (size_t i = 0; i < runs.size(); ++i)
        EXPECT_EQ (runs[i].arguments, expectedRuns[i]) << "expected one argument: " << expectedRuns[i][0];

    for (int n = 1; n <= 4; ++n)
        EXPECT_FALSE (marker (n).exists()) << "text from the page ran a command (" << n << ")";

    const auto answers = bridge->getAnswers();
    // Because openLinkInBrowser never answers, only id 100 appears.
    EXPECT_EQ (answers.size(), 1u) << "no call of \"openLinkInBrowser\" is ever answered";
    EXPECT_EQ (answers.count (100), 1u);
}

TEST_F (PageBridgeTest, theOpenerRunsWithNothingButStandardInputAndOutput)
{
    RecordingOpener opener (home.getFolder());
    // Fails when the bait landed on 0, 1 or 2, where it could not be told apart from the standard
    // streams.
    ASSERT_TRUE (opener.holdsBait());

    // While a read holds its file open too.
    const auto large = home.getLibraryFolder().getChildFile ("large");
    // 24 << 20 is 25,165,824 bytes, large enough that the read still holds the file open while the
    // two openers start, so a leaked descriptor would show in their lists.
    juce::MemoryBlock zeros ((size_t) 24 << 20, true);
    ASSERT_TRUE (large.replaceWithData (zeros.getData(), zeros.getSize()));

    ASSERT_TRUE (bridge->run (PageBridge::callScript ("getFileBinaryFromPath", args ({ large.getFullPathName() }), 1)
                              + PageBridge::callScript ("openLinkInBrowser", args ({ "https://example.invalid/a" }), 2)
                              + PageBridge::callScript ("openLinkInBrowser", args ({ "https://example.invalid/b" }), 3)));
    ASSERT_TRUE (bridge->roundTrip (100));
    ASSERT_TRUE (opener.waitForStartedOpenersToExit());

    const auto runs = opener.getRuns();
    ASSERT_EQ (runs.size(), 2u);

    // Each run may hold only the standard descriptors: neither the bait nor the read's file.
    for (const auto& run : runs)
        EXPECT_EQ (run.descriptors, "0 1 2") << run.arguments[0];
}

TEST_F (PageBridgeTest, answersFallingIntoTheOfflinePanelAreLost)
{
    const auto voice = addLibraryFile ("voice-1", "voice 1.wav", "RIFF");

    // Large enough that its worker can't answer before the panel appears.
    const auto large = home.getLibraryFolder().getChildFile ("large");
    juce::MemoryBlock zeros ((size_t) 24 << 20, true);
    ASSERT_TRUE (large.replaceWithData (zeros.getData(), zeros.getSize()));

    const auto small = home.getLibraryFolder().getChildFile ("small");
    ASSERT_TRUE (small.replaceWithData ("\x42\xff", 2));

    // The baseline is taken before any worker exists, so returning to it means every worker has
    // ended.
    const auto threadsWithoutWorkers = countThreads();

    ASSERT_TRUE (bridge->run (PageBridge::callScript ("getFileBinaryFromPath", args ({ large.getFullPathName() }), 1)));
    // Reporting a failed load brings up the offline panel, and the calls below run while it shows.
    editor().pageLoadStateChanged (false);
    ASSERT_TRUE (harness->getOfflineOverlay().isVisible());

    // While hidden: answers on the message thread, and a new read, which ends
    // the first worker (so its answer is queued by then) and answers itself.
    ASSERT_TRUE (bridge->run (PageBridge::callScript ("getPluginVersion", {}, 2)
                              + PageBridge::callScript ("getFilesOnDisk", {}, 3)
                              + PageBridge::callScript ("deleteFile", args ({ "voice-1" }), 4)
                              + PageBridge::callScript ("getFileBinaryFromPath", args ({ small.getFullPathName() }), 5)));
    // deleteFile acts at once, even though its answer is lost.
    EXPECT_FALSE (voice.existsAsFile()) << "the calls made while hidden still run";

    // Once the second worker has ended, its answer is queued too; a script's
    // result comes back after everything queued before it.
    ASSERT_TRUE (MessageLoop::runUntil ([&] { return countThreads() <= threadsWithoutWorkers; }, 15000));
    ASSERT_TRUE (harness->evaluate ("0").has_value());

    // Shown again, answers arrive as before.
    editor().pageLoadStateChanged (true);
    // Id 6 is the first call made after the page is shown again, and the answers to ids 1 to 5
    // must not arrive.
    ASSERT_TRUE (bridge->run (PageBridge::callScript ("getFileBinaryFromPath", args ({ small.getFullPathName() }), 6)));
    ASSERT_TRUE (bridge->waitForAnswers ({ 6 }));
    ASSERT_TRUE (bridge->roundTrip (7));

    const auto answers = bridge->getAnswers();
    EXPECT_EQ (answers.size(), 2u);
    EXPECT_EQ (answers.count (6), 1u);
    EXPECT_EQ (answers.count (7), 1u);
    // The small file's two bytes come back as "[66, -1]", that is, as signed values.
    EXPECT_EQ (juce::JSON::toString (answers.at (6).result, true), "[66, -1]");
    // Ids 1 to 5 never arrive, even later than 6 and 7.
    EXPECT_EQ (bridge->getArrivalOrder(), (std::vector<int> { 6, 7 }));
}

TEST_F (PageBridgeTest, workerAnswersArriveInTheOrderOfTheirCompletions)
{
    // Each read replaces the worker before it, which answers before the new
    // one starts: the completions are called in call order.
    constexpr int numReads = 8;
    std::vector<juce::MemoryBlock> contents;
    juce::String script;

    for (int i = 0; i < numReads; ++i)
    {
        juce::MemoryBlock content;

        // Read i holds i + 1 copies of the letter 'a' + i; for example, read 2 holds "ccc".
        for (int b = 0; b <= i; ++b)
            content.append (juce::String::charToString ((juce::juce_wchar) ('a' + i)).toRawUTF8(), 1);

        const auto file = home.getLibraryFolder().getChildFile ("read-" + juce::String (i));
        file.replaceWithData (content.getData(), content.getSize());
        contents.push_back (content);

        // Reads use ids 10 to 17, so they never collide with roundTrip's 100.
        script << PageBridge::callScript ("getFileBinaryFromPath", args ({ file.getFullPathName() }), 10 + i);
    }

    ASSERT_TRUE (bridge->run (script));

    std::vector<int> ids;

    for (int i = 0; i < numReads; ++i)
        ids.push_back (10 + i);

    ASSERT_TRUE (bridge->waitForAnswers (ids));
    ASSERT_TRUE (bridge->roundTrip (100));

    auto expectedOrder = ids;
    expectedOrder.push_back (100);
    // The expected order is 10 through 17, then 100.
    EXPECT_EQ (bridge->getArrivalOrder(), expectedOrder);

    const auto answers = bridge->getAnswers();

    for (int i = 0; i < numReads; ++i)
    {
        const auto& answer = answers.at (10 + i);
        EXPECT_EQ (answer.count, 1) << "read " << i;

        // A replaced worker answers with what it had gathered: a prefix.
        const auto* bytes = answer.result.getArray();
        ASSERT_NE (bytes, nullptr) << "read " << i;
        // A replaced worker may return fewer bytes than the file holds, never more, and those
        // bytes match the start of the file.
        ASSERT_LE ((size_t) bytes->size(), contents[(size_t) i].getSize()) << "read " << i;

        for (int b = 0; b < bytes->size(); ++b)
            EXPECT_EQ ((int) bytes->getReference (b), (int) contents[(size_t) i][b]) << "read " << i;

        if (i == numReads - 1)
        {
            EXPECT_EQ ((size_t) bytes->size(), contents[(size_t) i].getSize()) << "the last read is never replaced";
        }
    }
}
