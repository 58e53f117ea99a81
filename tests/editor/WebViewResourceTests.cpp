#include "support/EditorHarness.h"
#include "support/InheritableDescriptors.h"
#include "support/MessageLoop.h"
#include "support/ProcessInspection.h"

#include <gtest/gtest.h>

#include <set>
#include <unistd.h>

namespace
{
    /** What this process holds with one editor open. */
    struct Holdings
    {
        int descriptors, threads, children;
    };

    Holdings holdingsWithOneEditorOpen()
    {
        // Let threads that were asked to end finish doing so.
        MessageLoop::runFor (500);
        return { ProcessInspection::countOwnDescriptors(),
                 ProcessInspection::countOwnThreads(),
                 (int) ProcessInspection::childrenOf (getpid()).size() };
    }

    /** The pipes between this process and the web view's child, as the
        child holds them.
    */
    std::set<std::string> pipesBetweenHostAndChild (pid_t child)
    {
        std::set<std::string> own, pipes;

        for (const auto& [fd, target] : ProcessInspection::descriptorsOf (getpid()))
            if (target.rfind ("pipe:", 0) == 0)
                own.insert (target);

        // Past the standard streams, which the child shares with this process
        // when its output goes to a pipe.
        for (const auto& [fd, target] : ProcessInspection::descriptorsOf (child))
            if (fd > STDERR_FILENO && own.count (target) != 0)
                pipes.insert (target);

        return pipes;
    }
}

//==============================================================================
TEST (WebViewResources, openingAndClosingTheEditorLeavesNothingBehind)
{
    TemporaryHome home;
    PageServer server;
    ASSERT_TRUE (server.isReady());

    auto harness = std::make_unique<EditorHarness>();
    ASSERT_TRUE (harness->waitForPage());

    // One cycle first, for whatever the first editor sets up once per process.
    harness.reset();
    harness = std::make_unique<EditorHarness>();
    ASSERT_TRUE (harness->waitForPage());

    const auto before = holdingsWithOneEditorOpen();

    for (int cycle = 0; cycle < 10; ++cycle)
    {
        harness.reset();
        harness = std::make_unique<EditorHarness>();
        ASSERT_TRUE (harness->waitForPage());
    }

    const auto after = holdingsWithOneEditorOpen();

    std::printf ("with one editor open, before and after 10 reopens: %d and %d descriptors, %d and %d threads, %d and %d child processes\n",
                 before.descriptors, after.descriptors, before.threads, after.threads, before.children, after.children);

    // A thread or descriptor of some passing task may come and go; what a
    // close leaves behind piles up, ten times over.
    EXPECT_LE (after.descriptors, before.descriptors);
    EXPECT_LE (after.threads, before.threads);
    EXPECT_LE (after.children, before.children);
}

TEST (WebViewResources, theWebViewsProcessesHoldNoneOfTheHostsDescriptors)
{
    TemporaryHome home;
    PageServer server;
    ASSERT_TRUE (server.isReady());

    const auto hostFile = home.getFolder().getChildFile ("host-file");
    const InheritableDescriptors hostDescriptors (hostFile, 50);
    ASSERT_TRUE (hostDescriptors.areOpen());

    EditorHarness harness;
    ASSERT_TRUE (harness.waitForPage());

    const auto child = ProcessInspection::findWebViewProcess();
    ASSERT_GT (child, 0);

    const auto hostPipes = pipesBetweenHostAndChild (child);
    EXPECT_EQ (hostPipes.size(), 2u) << "the child's two pipes to this process";

    const struct
    {
        const char* what;
        pid_t process;
        bool mayHoldTheHostPipes;
    } processes[] = {
        { "the web view's child", child,                                                        true  },
        { "WebKitWebProcess",     ProcessInspection::findDescendant (child, "WebKitWebProcess"),     false },
        { "WebKitNetworkProcess", ProcessInspection::findDescendant (child, "WebKitNetworkProcess"), false },
    };

    for (const auto& p : processes)
    {
        SCOPED_TRACE (p.what);
        ASSERT_GT (p.process, 0);

        for (const auto& [fd, target] : ProcessInspection::descriptorsOf (p.process))
        {
            EXPECT_NE (target, hostFile.getFullPathName().toStdString()) << "descriptor " << fd;

            // A web process that held these would keep the host's pipe open
            // after the child died, and the host would never learn of it.
            if (! p.mayHoldTheHostPipes && fd > STDERR_FILENO)
                EXPECT_EQ (hostPipes.count (target), 0u) << "descriptor " << fd << ": " << target;
        }
    }
}
