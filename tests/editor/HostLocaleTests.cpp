// A host that never chose a locale runs in "C", as every C program starts,
// even when its environment names the user's locale. CTest starts this binary
// that way: LANG=de_DE.UTF-8, a locale that writes 0.75 as "0,75", and no
// LC_ALL. Neither the tests nor the plug-in may move the process out of "C".

#include "support/EditorHarness.h"
#include "support/MessageLoop.h"
#include "X11Keyboard.h"

#include <gtest/gtest.h>

#include <X11/keysym.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <langinfo.h>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

//==============================================================================
// Every call that sets a locale, from any thread, wherever it comes from: the
// plug-in's code linked into this executable calls this setlocale directly, and
// the libraries loaded into the process find it first.
namespace
{
    struct LocaleCalls
    {
        std::mutex lock;
        std::vector<std::string> calls;
    };

    LocaleCalls& getLocaleCalls()
    {
        static LocaleCalls localeCalls;
        return localeCalls;
    }

    std::vector<std::string> takeLocaleCalls()
    {
        auto& localeCalls = getLocaleCalls();
        const std::scoped_lock sl (localeCalls.lock);
        return std::exchange (localeCalls.calls, {});
    }
}

extern "C" char* setlocale (int category, const char* locale) noexcept
{
    using SetLocale = char* (*) (int, const char*);
    static const auto realSetLocale = (SetLocale) dlsym (RTLD_NEXT, "setlocale");

    if (locale != nullptr)
    {
        auto& localeCalls = getLocaleCalls();
        const std::scoped_lock sl (localeCalls.lock);
        localeCalls.calls.push_back ("setlocale (" + std::to_string (category) + ", \"" + locale + "\")");
    }

    return realSetLocale (category, locale);
}

namespace
{
    std::string currentLocale()
    {
        const auto* name = std::setlocale (LC_ALL, nullptr);
        return name != nullptr ? name : "(none)";
    }

    std::string formatted (double value)
    {
        char text[32] {};
        std::snprintf (text, sizeof (text), "%.2f", value);
        return text;
    }

    /** The decimal point of the locale that the environment names, or nothing
        when that locale isn't installed.
    */
    std::string environmentDecimalPoint()
    {
        auto userLocale = newlocale (LC_ALL_MASK, "", (locale_t) nullptr);

        if (userLocale == (locale_t) nullptr)
            return {};

        std::string point (nl_langinfo_l (RADIXCHAR, userLocale));
        freelocale (userLocale);
        return point;
    }

    void expectLocaleUntouched()
    {
        EXPECT_EQ (currentLocale(), "C");
        EXPECT_EQ (formatted (0.75), "0.75");
        EXPECT_EQ (takeLocaleCalls(), std::vector<std::string>());
    }

    //==============================================================================
    /** A JUCE window that keeps the key presses it receives. */
    class KeyRecorder final : public juce::Component
    {
    public:
        KeyRecorder()
        {
            setWantsKeyboardFocus (true);
            setBounds (1100, 300, 120, 80);
            addToDesktop (0);
            setVisible (true);
        }

        ~KeyRecorder() override
        {
            removeFromDesktop();
        }

        bool keyPressed (const juce::KeyPress& key) override
        {
            keys.add (key);
            return true;
        }

        juce::Array<juce::KeyPress> keys;
    };
}

//==============================================================================
class HostLocale : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The environment this binary needs, and a process still in "C".
        ASSERT_EQ (environmentDecimalPoint(), ",")
            << "run through CTest (LANG=de_DE.UTF-8, no LC_ALL); scripts/setup.sh generates the locale";
        ASSERT_EQ (currentLocale(), "C");
        ASSERT_EQ (formatted (0.75), "0.75");

        // The process's libraries reach the recording setlocale.
        ASSERT_EQ (dlsym (RTLD_DEFAULT, "setlocale"), (void*) &setlocale);
        takeLocaleCalls();
    }
};

TEST_F (HostLocale, drawingTheOfflinePanelLeavesTheLocale)
{
    TemporaryHome home;
    EditorHarness harness;

    // Nothing answers at the page address, so the panel and its text show.
    ASSERT_TRUE (harness.waitForOfflinePanel());

    auto& editor = harness.getEditor();
    ASSERT_NE (editor.getPeer(), nullptr);
    editor.repaint();
    editor.getPeer()->performAnyPendingRepaintsNow();
    MessageLoop::runFor (200);

    expectLocaleUntouched();
}

TEST_F (HostLocale, keyPressesLeaveTheLocaleAndKeepTheirText)
{
    X11Keyboard keyboard;
    ASSERT_TRUE (keyboard.isReady()) << "no X display with XTest";

    KeyRecorder recorder;
    ASSERT_NE (recorder.getPeer(), nullptr);
    ASSERT_TRUE (keyboard.focus ((unsigned long) recorder.getPeer()->getNativeHandle()));
    ASSERT_TRUE (MessageLoop::runUntil ([&] { return recorder.hasKeyboardFocus (false); }, 10000));

    struct KeyCase
    {
        const char* name;
        unsigned long sym;
        bool withShift;
        juce::juce_wchar text;
    };

    const KeyCase cases[] {
        { "a",           XK_a,           false, U'a' },
        { "Shift+a",     XK_a,           true,  U'A' },
        { "digit",       XK_7,           false, U'7' },
        { "adiaeresis",  XK_adiaeresis,  false, U'\u00e4' },
        { "EuroSign",    XK_EuroSign,    false, U'\u20ac' },
        { "Cyrillic_ya", XK_Cyrillic_ya, false, U'\u044f' },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        recorder.keys.clearQuick();

        ASSERT_TRUE (keyboard.type (c.sym, c.withShift));
        const auto arrived = MessageLoop::runUntil ([&] { return ! recorder.keys.isEmpty(); }, 10000);
        keyboard.finish();

        ASSERT_TRUE (arrived) << "the key press never reached the JUCE window";
        ASSERT_EQ (recorder.keys.size(), 1);
        EXPECT_EQ ((int) recorder.keys.getFirst().getTextCharacter(), (int) c.text);

        expectLocaleUntouched();
    }
}

//==============================================================================
// CTest runs this once with the locale of the environment installed and once
// with one that isn't, and names the language the plug-in should see.
TEST (UserLanguage, comesFromTheEnvironmentWithoutTouchingTheLocale)
{
    const auto* expected = std::getenv ("ZEZOD_EXPECTED_DISPLAY_LANGUAGE");
    ASSERT_NE (expected, nullptr) << "run through CTest";
    ASSERT_EQ (currentLocale(), "C");
    takeLocaleCalls();

    EXPECT_EQ (juce::SystemStats::getDisplayLanguage(), juce::String (expected));

    expectLocaleUntouched();
}
