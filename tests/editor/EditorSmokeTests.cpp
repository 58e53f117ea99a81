/*
 * Checks the editor's two starting states: with a ready page server the web view shows and the
 * offline overlay stays hidden, and without one the offline panel shows instead.
 */
#include "support/EditorHarness.h"

#include <gtest/gtest.h>

TEST (EditorSmoke, loadsTheServedPage)
{
    TemporaryHome home;
    PageServer server;
    ASSERT_TRUE (server.isReady());

    EditorHarness harness;
    ASSERT_TRUE (harness.waitForPage());
    EXPECT_TRUE (harness.getWebView().isVisible());
    EXPECT_FALSE (harness.getOfflineOverlay().isVisible());
}

TEST (EditorSmoke, showsTheOfflinePanelWithoutAServer)
{
    TemporaryHome home;
    EditorHarness harness;
    ASSERT_TRUE (harness.waitForOfflinePanel());
    EXPECT_FALSE (harness.getWebView().isVisible());
}
