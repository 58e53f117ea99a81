#include "BridgeFixture.h"

#include "support/MessageLoop.h"
#include "support/MessageThreadWatch.h"

#include <unistd.h>

namespace
{
    using LargeAnswerTest = BridgeFixture;

    /** The threads of this process: a worker counts from the moment it is
        created until it has ended.
    */
    int countThreads()
    {
        return juce::File ("/proc/self/task").getNumberOfChildFiles (juce::File::findDirectories);
    }

    /** The web view's processes that this process started and hasn't reaped. */
    std::vector<int> findWebProcesses()
    {
        std::vector<int> found;

        for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc"), false, "*", juce::File::findDirectories))
        {
            const auto pid = entry.getFile().getFileName().getIntValue();

            if (pid <= 0)
                continue;

            // The parent's pid is the second field after the name in brackets.
            const auto stat = entry.getFile().getChildFile ("stat").loadFileAsString();
            const auto fields = juce::StringArray::fromTokens (stat.fromLastOccurrenceOf (") ", false, false), " ", "");
            const auto parent = fields.size() > 1 ? fields[1].getIntValue() : 0;

            // The arguments are separated by zero bytes.
            juce::MemoryBlock commandLine;
            entry.getFile().getChildFile ("cmdline").loadFileAsData (commandLine);

            for (auto& c : commandLine)
                if (c == 0)
                    c = ' ';

            if (parent == (int) getpid() && commandLine.toString().contains ("--juce-gtkwebkitfork-child"))
                found.push_back (pid);
        }

        return found;
    }

    // Each byte differs from its neighbours and every value from -128 to 127
    // occurs, so that a lost, repeated or misread byte shows.
    juce::MemoryBlock makePattern (int size)
    {
        juce::MemoryBlock data ((size_t) size);

        for (int i = 0; i < size; ++i)
            data[(size_t) i] = (char) ((i * 31 + (i >> 8)) & 255);

        return data;
    }

    // Checks the answer in the page, which keeps only what it found: the page's
    // recorder would otherwise hand the whole array back through the bridge.
    juce::String checkScript (int resultId, int size)
    {
        return R"JS(
            (function (resultId, size) {
                window.__large = { done: false };
                const backend = window.__JUCE__.backend;
                const token = backend.addEventListener ("__juce__complete", (event) => {
                    if (event.promiseId !== resultId) return;
                    backend.removeEventListener (token);
                    const bytes = event.result;
                    let firstWrong = -1;
                    if (! Array.isArray (bytes) || bytes.length !== size)
                        firstWrong = 0;
                    for (let i = 0; firstWrong < 0 && i < bytes.length; ++i)
                        if (bytes[i] !== (((i * 31 + (i >> 8)) & 255) << 24 >> 24))
                            firstWrong = i;
                    window.__large = { done: true, length: Array.isArray (bytes) ? bytes.length : -1, firstWrong };
                    if (window.__bridge !== undefined)
                        window.__bridge.answers[resultId].result = null;
                });
                return true;
            }))JS" "(" + juce::String (resultId) + ", " + juce::String (size) + ")";
    }
}

//==============================================================================
TEST_F (LargeAnswerTest, readingALargeLibraryFileLeavesTheMessageThreadFree)
{
    constexpr int size = 24 << 20;
    constexpr int resultId = 1;

    const auto data = makePattern (size);
    const auto file = library.getRootDirectory().getChildFile ("large voice.wav");
    ASSERT_TRUE (file.replaceWithData (data.getData(), data.getSize()));
    library.setValue ("large-voice", file.getFullPathName().toStdString());

    ASSERT_TRUE (harness->evaluate (checkScript (resultId, size)).has_value());

    MessageThreadWatch watch;
    ASSERT_TRUE (bridge->run (PageBridge::callScript ("getFileBinary", { "large-voice" }, resultId)));

    ASSERT_TRUE (MessageLoop::runUntil ([&]
    {
        MessageLoop::runFor (100);
        const auto done = harness->evaluate ("window.__large.done", 60000);
        return done.has_value() && (bool) *done;
    }, 120000)) << "the answer never reached the page";

    // A hang would hold it for seconds; the tight goal is the benchmark's.
    EXPECT_LT (watch.getLongestGapMilliseconds(), 1000.0) << "the message thread was held while the answer was delivered";

    const auto length = harness->evaluate ("window.__large.length");
    const auto firstWrong = harness->evaluate ("window.__large.firstWrong");
    ASSERT_TRUE (length.has_value() && firstWrong.has_value());
    EXPECT_EQ ((int) *length, size);
    EXPECT_EQ ((int) *firstWrong, -1) << "the page received other bytes";

    // Answered once, and the editor still answers.
    ASSERT_TRUE (bridge->roundTrip (2));
    const auto answers = bridge->getAnswers();
    ASSERT_EQ (answers.count (resultId), 1u);
    EXPECT_EQ (answers.at (resultId).count, 1);
    EXPECT_EQ (bridge->getArrivalOrder(), (std::vector<int> { resultId, 2 }));
}

TEST_F (LargeAnswerTest, laterAnswersArriveAfterALargeAnswerStillOnItsWay)
{
    // The large answer is still on its way to the web process when the next
    // one follows it: both arrive, whole and in the order they were given.
    constexpr int size = 16 << 20;

    const auto data = makePattern (size);
    const auto large = home.getLibraryFolder().getChildFile ("large");
    ASSERT_TRUE (large.replaceWithData (data.getData(), data.getSize()));

    const auto small = home.getLibraryFolder().getChildFile ("small");
    ASSERT_TRUE (small.replaceWithData ("\x00\x7f\x80\xff", 4));

    ASSERT_TRUE (harness->evaluate (checkScript (1, size)).has_value());

    const auto threadsWithoutWorker = countThreads();
    ASSERT_TRUE (bridge->run (PageBridge::callScript ("getFileBinaryFromPath", { large.getFullPathName() }, 1)));

    // Once the first worker has ended, its answer is queued; the next read
    // then can't cut it short.
    ASSERT_TRUE (MessageLoop::runUntil ([&] { return countThreads() <= threadsWithoutWorker; }, 60000));
    ASSERT_TRUE (bridge->run (PageBridge::callScript ("getFileBinaryFromPath", { small.getFullPathName() }, 2)));

    ASSERT_TRUE (MessageLoop::runUntil ([&]
    {
        MessageLoop::runFor (100);
        const auto done = harness->evaluate ("window.__large.done", 60000);
        return done.has_value() && (bool) *done;
    }, 120000));

    const auto firstWrong = harness->evaluate ("window.__large.firstWrong");
    ASSERT_TRUE (firstWrong.has_value());
    EXPECT_EQ ((int) *firstWrong, -1);

    ASSERT_TRUE (bridge->waitForAnswers ({ 1, 2 }));
    const auto answers = bridge->getAnswers();
    EXPECT_EQ (answers.at (1).count, 1);
    EXPECT_EQ (answers.at (2).count, 1);
    EXPECT_EQ (juce::JSON::toString (answers.at (2).result, true), "[0, 127, -128, -1]");
    EXPECT_EQ (bridge->getArrivalOrder(), (std::vector<int> { 1, 2 }));
}

TEST_F (LargeAnswerTest, closingTheEditorWhileALargeAnswerIsOnItsWayEndsPromptly)
{
    constexpr int size = 24 << 20;

    const auto data = makePattern (size);
    const auto large = home.getLibraryFolder().getChildFile ("large");
    ASSERT_TRUE (large.replaceWithData (data.getData(), data.getSize()));

    const auto webProcesses = findWebProcesses();
    ASSERT_EQ (webProcesses.size(), 1u);

    const auto threadsWithoutWorker = countThreads();
    ASSERT_TRUE (bridge->run (PageBridge::callScript ("getFileBinaryFromPath", { large.getFullPathName() }, 1)));

    // The answer is queued once the worker has ended, and handed on to be
    // written at the next turn of the message loop.
    ASSERT_TRUE (MessageLoop::runUntil ([&] { return countThreads() <= threadsWithoutWorker; }, 60000));
    MessageLoop::runFor (20);

    const auto started = juce::Time::getMillisecondCounterHiRes();
    harness->closeEditor();
    const auto closingMs = juce::Time::getMillisecondCounterHiRes() - started;

    // Closing waits a little for the web process to take its last command, and
    // a little for it to end; only a hang takes longer.
    EXPECT_LT (closingMs, 3000.0);
    EXPECT_TRUE (findWebProcesses().empty()) << "the web process outlived its editor";
}
