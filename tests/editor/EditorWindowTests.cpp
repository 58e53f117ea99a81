/*
 * Checks the editor window: its fixed size, the order and bounds of its two children, the library
 * database it opens, and the look and layout of the offline panel. Each test builds an
 * EditorHarness inside a TemporaryHome. PanelParts reads the overlay's children by index and type,
 * so a test can check panel details only after areComplete passes. The last test flips the page
 * load state repeatedly and then checks that the same page document survived.
 */
#include "support/EditorHarness.h"
#include "support/MessageLoop.h"

#include <gtest/gtest.h>

namespace
{
    const juce::Colour panelColour { 0xff161616 };

    /** Whether this process holds an open descriptor on the file. */
    bool processHasOpen (const juce::File& file)
    {
        // Each entry in /proc/self/fd is a link to whatever one of this process's descriptors
        // refers to, so resolving the links finds the file if any descriptor holds it; this works
        // only on Linux.
        for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc/self/fd"), false, "*",
                                                                juce::File::findFilesAndDirectories))
            if (entry.getFile().getLinkedTarget() == file)
                return true;

        return false;
    }

    /** The editor seen from its children, in the order the panel stacks them. */
    struct PanelParts
    {
        // A missing child or one of another type gives a null pointer here rather than failing,
        // and areComplete then reports the panel as incomplete.
        explicit PanelParts (juce::Component& overlay)
            : background (dynamic_cast<juce::DrawableRectangle*> (overlay.getChildComponent (0))),
              title (dynamic_cast<juce::Label*> (overlay.getChildComponent (1))),
              message (dynamic_cast<juce::Label*> (overlay.getChildComponent (2))),
              retry (dynamic_cast<juce::TextButton*> (overlay.getChildComponent (3)))
        {
        }

        bool areComplete() const { return background != nullptr && title != nullptr && message != nullptr && retry != nullptr; }

        juce::DrawableRectangle* background;
        juce::Label* title;
        juce::Label* message;
        juce::TextButton* retry;
    };
}

//==============================================================================
TEST (EditorWindow, opensAtAFixedSizeWithTheWebViewCoveringIt)
{
    TemporaryHome home;
    EditorHarness harness;
    auto& editor = harness.getEditor();

    // Only the size is compared, because the origin depends on where the editor is placed.
    EXPECT_EQ (editor.getBounds().withZeroOrigin(), juce::Rectangle<int> (950, 660));
    EXPECT_FALSE (editor.isResizable());

    // JUCE's own constrainer, left at its defaults: no size limits were set.
    const juce::ComponentBoundsConstrainer untouched;
    // An unchanged default constrainer means the fixed 950 by 660 size comes only from the
    // editor's own bounds, not from size limits.
    ASSERT_NE (editor.getConstrainer(), nullptr);
    EXPECT_EQ (editor.getConstrainer()->getMinimumWidth(), untouched.getMinimumWidth());
    EXPECT_EQ (editor.getConstrainer()->getMinimumHeight(), untouched.getMinimumHeight());
    EXPECT_EQ (editor.getConstrainer()->getMaximumWidth(), untouched.getMaximumWidth());
    EXPECT_EQ (editor.getConstrainer()->getMaximumHeight(), untouched.getMaximumHeight());
    EXPECT_EQ (editor.getConstrainer()->getFixedAspectRatio(), untouched.getFixedAspectRatio());

    // The web view in front, the panel behind it and nothing else (no resizer).
    ASSERT_EQ (editor.getNumChildComponents(), 2);
    EXPECT_EQ (editor.getChildComponent (0), &harness.getOfflineOverlay());
    EXPECT_EQ (editor.getChildComponent (1), &harness.getWebView());

    EXPECT_TRUE (harness.getWebView().isVisible());
    EXPECT_EQ (harness.getWebView().getBounds(), juce::Rectangle<int> (0, 0, 950, 660));
    EXPECT_FALSE (harness.getOfflineOverlay().isVisible());
    EXPECT_EQ (harness.getOfflineOverlay().getBounds(), juce::Rectangle<int> (0, 0, 950, 660));
}

TEST (EditorWindow, opensTheLibraryDatabaseAndClosesItWithTheEditor)
{
    TemporaryHome home;
    const auto database = home.getLibraryFolder().getChildFile ("zuzev-odada.db");
    // The folder is absent before the editor exists, so its existence afterwards shows that the
    // editor created it.
    ASSERT_FALSE (home.getLibraryFolder().exists());

    EditorHarness harness;

    EXPECT_TRUE (home.getLibraryFolder().isDirectory());
    EXPECT_TRUE (database.existsAsFile());
    // The descriptor stays open while the editor lives, which shows that the database is held open
    // rather than opened once and closed.
    EXPECT_TRUE (processHasOpen (database));

    // No download or read ever ran, so there are no workers to stop.
    harness.closeEditor();
    // Closing the editor must release the descriptor, not just leave it to process exit.
    EXPECT_FALSE (processHasOpen (database));
}

TEST (EditorWindow, lookOfTheOfflinePanel)
{
    TemporaryHome home;
    EditorHarness harness;
    const PanelParts panel (harness.getOfflineOverlay());
    // Exactly four children, so PanelParts cannot be matching a longer or reordered list.
    ASSERT_EQ (harness.getOfflineOverlay().getNumChildComponents(), 4);
    ASSERT_TRUE (panel.areComplete());

    EXPECT_EQ (panel.background->getFill().colour, panelColour);
    EXPECT_TRUE (panel.background->getFill().isColour());
    EXPECT_TRUE (panel.background->isVisible());

    struct LabelCase
    {
        juce::Label* label;
        juce::String text;
        juce::Colour colour;
        float fontHeight;
    };

    const LabelCase labels[] {
        { panel.title, "No internet connection", juce::Colour (0xffffffff), 28.0f },
        { panel.message, "Please connect to the internet in order to use Zezod by Corvane", juce::Colour (0xfff5f5f5), 18.0f },
    };

    for (const auto& c : labels)
    {
        SCOPED_TRACE (c.text);
        EXPECT_EQ (c.label->getText(), c.text);
        EXPECT_EQ (c.label->findColour (juce::Label::textColourId), c.colour);
        EXPECT_EQ (c.label->getFont().getHeight(), c.fontHeight);
        EXPECT_FALSE (c.label->getFont().isBold());
        EXPECT_FALSE (c.label->getFont().isItalic());
        EXPECT_EQ (c.label->getFont().getTypefaceName(), juce::Font::getDefaultSansSerifFontName());
        EXPECT_EQ (c.label->getJustificationType(), juce::Justification (juce::Justification::centred));
        EXPECT_FALSE (c.label->isEditable());
        EXPECT_TRUE (c.label->getName().isEmpty());
        EXPECT_TRUE (c.label->isVisible());
    }

    EXPECT_EQ (panel.retry->getButtonText(), "retry");
    // The button takes the panel's own colour, so its face blends with the background.
    EXPECT_EQ (panel.retry->findColour (juce::TextButton::buttonColourId), panelColour);
    EXPECT_TRUE (panel.retry->getName().isEmpty());
    EXPECT_TRUE (panel.retry->isVisible());
}

TEST (EditorWindow, layoutOfTheOfflinePanel)
{
    TemporaryHome home;
    EditorHarness harness;
    const PanelParts panel (harness.getOfflineOverlay());
    ASSERT_TRUE (panel.areComplete());

    // The background fills the whole editor area, matching the overlay's bounds.
    EXPECT_EQ (panel.background->getRectangle(), juce::Parallelogram<float> (juce::Rectangle<float> (0.0f, 0.0f, 950.0f, 660.0f)));
    EXPECT_EQ (panel.title->getBounds(), juce::Rectangle<int> (0, 220, 950, 28));
    EXPECT_EQ (panel.message->getBounds(), juce::Rectangle<int> (0, 281, 950, 18));
    // The button is centred horizontally: (950 - 108) / 2 = 421; the gaps title to message (248 to
    // 281) and message to button (299 to 332) are both 33.
    EXPECT_EQ (panel.retry->getBounds(), juce::Rectangle<int> (421, 332, 108, 36));
}

TEST (EditorWindow, switchingToTheSameStateAgainChangesNothing)
{
    TemporaryHome home;
    PageServer server;
    ASSERT_TRUE (server.isReady());

    EditorHarness harness;

    ASSERT_TRUE (harness.waitForPage());
    auto& editor = harness.getEditor();
    auto& view = harness.getWebView();

    const auto expectPageState = [&]
    {
        EXPECT_TRUE (view.isVisible());
        EXPECT_EQ (view.getBounds(), juce::Rectangle<int> (0, 0, 950, 660));
        EXPECT_FALSE (harness.getOfflineOverlay().isVisible());
    };

    // A reload or a replaced document would lose this flag, so reading it back at the end detects
    // either one.
    ASSERT_TRUE (harness.evaluate ("window.sameDocument = true").has_value());

    // Each state is sent twice so that a repeated call with the same state is also checked.
    editor.pageLoadStateChanged (true);
    editor.pageLoadStateChanged (true);
    expectPageState();

    editor.pageLoadStateChanged (false);
    editor.pageLoadStateChanged (false);
    EXPECT_FALSE (view.isVisible());
    EXPECT_TRUE (harness.getOfflineOverlay().isVisible());

    // Hidden twice and shown once, the view gets its whole area back.
    editor.pageLoadStateChanged (true);
    expectPageState();

    // Neither the switches nor the hidden spell reloaded or replaced the page.
    const auto sameDocument = harness.evaluate ("window.sameDocument === true && document.title");
    ASSERT_TRUE (sameDocument.has_value());
    EXPECT_EQ (sameDocument->toString(), "Zezod fixture page");
}
