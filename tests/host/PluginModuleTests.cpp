/*
 * Tests the plug-in's VST3 factory directly through PluginModule, below any JUCE hosting. The
 * tests cover the factory info, and the order and fields of the three classes as seen through
 * IPluginFactory, IPluginFactory2 and IPluginFactory3. They also check the tail of the component
 * identifier and compare the identifiers with those a second process prints through the host test
 * main's --print-class-identifiers mode. A last test checks that the compatibility class returns
 * an empty JSON array.
 */
#include "PluginModule.h"

JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wnon-virtual-dtor",
                                     "-Wshadow",
                                     "-Wzero-as-null-pointer-constant",
                                     "-Wextra-semi",
                                     "-Wsign-conversion",
                                     "-Wpedantic",
                                     "-Wunused-parameter")
#include <public.sdk/source/common/memorystream.h>
JUCE_END_IGNORE_WARNINGS_GCC_LIKE

#include <gtest/gtest.h>

#include <array>

using namespace Steinberg;

namespace
{
    const juce::File bundle { ZEZOD_PLUGIN_BUNDLE };

    constexpr uint32 manufacturerCode = 0x436F7276; // 'Corv'
    constexpr uint32 pluginCode = 0x44616469;       // 'Dadi'

    /** A class identifier built from four words in the VST3 SDK's byte
        layout for this platform: on Windows the COM layout (the first word
        least significant byte first, the second as two 16-bit halves, high
        half first, each least significant byte first), elsewhere every word
        most significant byte first. The third and fourth words are always
        stored most significant byte first.
    */
    juce::String classIdentifier (uint32 first, uint32 second)
    {
        // The four put calls write four bytes each, filling all 16.
        std::array<uint8, 16> bytes {};

        // Writes one byte per shift, starting at index; 0x12345678 with shifts 24, 16, 8, 0 gives
        // 12 34 56 78, and with 0, 8, 16, 24 gives 78 56 34 12.
        const auto put = [&bytes] (size_t index, uint32 word, std::initializer_list<int> shifts)
        {
            for (const auto shift : shifts)
                bytes[index++] = (uint8) (word >> shift);
        };

       #if JUCE_WINDOWS
        put (0, first, { 0, 8, 16, 24 });
        // With shifts 16, 24, 0, 8 the word 0x12345678 becomes 34 12 78 56.
        put (4, second, { 16, 24, 0, 8 });
       #else
        put (0, first, { 24, 16, 8, 0 });
        put (4, second, { 24, 16, 8, 0 });
       #endif
        // Bytes 8 to 11 hold the manufacturer code and 12 to 15 the plug-in code, which
        // componentIdentifierEndsWithTheManufacturerAndPluginCodes reads back as text.
        put (8, manufacturerCode, { 24, 16, 8, 0 });
        put (12, pluginCode, { 24, 16, 8, 0 });

        // Same formatting as PluginModule::toHex, so the two strings compare equal only when every
        // byte matches.
        return juce::String::toHexString (bytes.data(), (int) bytes.size(), 0).toUpperCase();
    }

    template <typename Interface>
    FUnknownPtr<Interface> queryFactory (IPluginFactory* factory)
    {
        // The pointer asks the factory for the interface; get() is null when the factory doesn't
        // offer it, which the test asserts against.
        return FUnknownPtr<Interface> (factory);
    }

    class PluginModuleTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            // Stops the test before its body when no factory was obtained, printing the binary
            // path that was tried.
            ASSERT_NE (module.getFactory(), nullptr) << PluginModule::getBinaryInBundle (bundle).getFullPathName();
        }

        // gtest makes a new fixture for each test, so every test loads, enters and leaves the
        // module afresh.
        PluginModule module { bundle };
    };
}

//==============================================================================
TEST_F (PluginModuleTest, factoryNamesTheVendorOnly)
{
    PFactoryInfo info {};
    ASSERT_EQ (module.getFactory()->getFactoryInfo (&info), kResultOk);

    EXPECT_STREQ (info.vendor, "Corvane");
    EXPECT_STREQ (info.url, "");
    EXPECT_STREQ (info.email, "");
    EXPECT_EQ (info.flags, 16); // Unicode, nothing else
}

TEST_F (PluginModuleTest, publishesComponentControllerAndCompatibilityClassesInThisOrder)
{
    struct ExpectedClass
    {
        const char* category;
        const char* subCategories;
        juce::String identifier;
    };

    // The rows must follow the factory's class order, since row i is compared with class index i.
    const ExpectedClass expected[] =
    {
        { "Audio Module Class",         "Fx", classIdentifier (0xABCDEF01, 0x9182FAEB) },
        { "Component Controller Class", "Fx", classIdentifier (0xABCDEF01, 0x1234ABCD) },
        { "Plugin Compatibility Class", "",   classIdentifier (0xABCDEF01, 0xC0DEF00D) },
    };

    auto* factory = module.getFactory();
    const auto factory2 = queryFactory<IPluginFactory2> (factory);
    const auto factory3 = queryFactory<IPluginFactory3> (factory);
    ASSERT_NE (factory2.get(), nullptr);
    ASSERT_NE (factory3.get(), nullptr);

    // Checked before the loop so that expected[i] never reads past the table.
    ASSERT_EQ (factory->countClasses(), (int32) std::size (expected));

    for (int32 i = 0; i < factory->countClasses(); ++i)
    {
        const auto& e = expected[i];
        SCOPED_TRACE (e.category);

        PClassInfo info {};
        ASSERT_EQ (factory->getClassInfo (i, &info), kResultOk);
        EXPECT_STREQ (info.category, e.category);
        EXPECT_STREQ (info.name, "Zezod");
        EXPECT_EQ (info.cardinality, 0x7FFFFFFF);
        EXPECT_EQ (PluginModule::toHex (info.cid), e.identifier);

        // The same index through IPluginFactory2 must agree on category, name and identifier, and
        // adds vendor, version, SDK version and subcategories.
        PClassInfo2 info2 {};
        ASSERT_EQ (factory2->getClassInfo2 (i, &info2), kResultOk);
        EXPECT_STREQ (info2.category, e.category);
        EXPECT_STREQ (info2.name, "Zezod");
        EXPECT_STREQ (info2.vendor, "Corvane");
        EXPECT_STREQ (info2.version, "0.8.5");
        EXPECT_STREQ (info2.sdkVersion, "VST 3.7.12");
        EXPECT_STREQ (info2.subCategories, e.subCategories);
        EXPECT_EQ (info2.classFlags, 0u);
        EXPECT_EQ (info2.cardinality, 0x7FFFFFFF);
        EXPECT_EQ (PluginModule::toHex (info2.cid), e.identifier);

        // Hosts that ask in Unicode get the same texts.
        PClassInfoW infoW {};
        ASSERT_EQ (factory3->getClassInfoUnicode (i, &infoW), kResultOk);
        // In the Unicode info, category and subcategories stay narrow strings while name, vendor
        // and the versions are UTF-16, hence the two kinds of comparison.
        EXPECT_STREQ (infoW.category, e.category);
        EXPECT_EQ (PluginModule::fromUTF16 (infoW.name), "Zezod");
        EXPECT_EQ (PluginModule::fromUTF16 (infoW.vendor), "Corvane");
        EXPECT_EQ (PluginModule::fromUTF16 (infoW.version), "0.8.5");
        EXPECT_EQ (PluginModule::fromUTF16 (infoW.sdkVersion), "VST 3.7.12");
        EXPECT_STREQ (infoW.subCategories, e.subCategories);
        EXPECT_EQ (infoW.classFlags, 0u);
        EXPECT_EQ (infoW.cardinality, 0x7FFFFFFF);
        EXPECT_EQ (PluginModule::toHex (infoW.cid), e.identifier);
    }
}

TEST_F (PluginModuleTest, componentIdentifierEndsWithTheManufacturerAndPluginCodes)
{
    PClassInfo info {};
    ASSERT_EQ (module.getFactory()->getClassInfo (0, &info), kResultOk);
    ASSERT_STREQ (info.category, "Audio Module Class");

    // Because classIdentifier stores both codes most significant byte first on every platform, the
    // last eight bytes read as text.
    EXPECT_EQ (juce::String (info.cid + 8, 8), "CorvDadi");
}

TEST_F (PluginModuleTest, classIdentifiersAreTheSameInAnotherProcess)
{
    const auto here = module.getClassIdentifiers();
    ASSERT_EQ (here.size(), 3);

    juce::ChildProcess scan;
    // Runs this same executable, which scans the module in a fresh process, prints one identifier
    // per line and exits with 1 when it gets no factory.
    ASSERT_TRUE (scan.start (juce::StringArray { juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName(),
                                                 "--print-class-identifiers",
                                                 bundle.getFullPathName() }));

    const auto output = scan.readAllProcessOutput();
    ASSERT_TRUE (scan.waitForProcessToFinish (30000));
    EXPECT_EQ (scan.getExitCode(), 0u);

    // trim drops printf's final newline, so fromLines yields no empty last entry.
    EXPECT_EQ (juce::StringArray::fromLines (output.trim()), here);
}

TEST_F (PluginModuleTest, compatibilityObjectDeclaresNoReplacedClasses)
{
    PClassInfo info {};
    // Index 2 comes from the class order checked above; the category assertion stops the test if
    // that order changes.
    ASSERT_EQ (module.getFactory()->getClassInfo (2, &info), kResultOk);
    ASSERT_STREQ (info.category, "Plugin Compatibility Class");

    IPluginCompatibility* compatibility = nullptr;
    // The object returned holds a reference, released once the JSON has been written into the
    // stream.
    ASSERT_EQ (module.getFactory()->createInstance (info.cid, IPluginCompatibility::iid, reinterpret_cast<void**> (&compatibility)), kResultOk);
    ASSERT_NE (compatibility, nullptr);

    MemoryStream stream;
    EXPECT_EQ (compatibility->getCompatibilityJSON (&stream), kResultOk);
    compatibility->release();

    // The stream's bytes aren't null-terminated, so the size is passed explicitly.
    const juce::String json (juce::CharPointer_UTF8 (stream.getData()), (size_t) stream.getSize());
    const auto parsed = juce::JSON::parse (json);

    EXPECT_TRUE (parsed.isArray()) << json;
    EXPECT_EQ (parsed.size(), 0) << json;
}
