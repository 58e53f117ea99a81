#pragma once

#include <juce_core/juce_core.h>

JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wnon-virtual-dtor",
                                     "-Wshadow",
                                     "-Wzero-as-null-pointer-constant",
                                     "-Wextra-semi",
                                     "-Wsign-conversion",
                                     "-Wpedantic",
                                     "-Wunused-parameter")
#include <pluginterfaces/base/funknown.h>
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/base/iplugincompatibility.h>
JUCE_END_IGNORE_WARNINGS_GCC_LIKE

//==============================================================================
/** The plug-in's binary loaded the way a VST3 host on Linux loads it: opened
    from the bundle, entered through ModuleEntry and asked for its factory
    through GetPluginFactory; the factory is released and the module left
    through ModuleExit when this goes.

    The interface identifiers come from the VST3 SDK code that JUCE's VST3
    hosting compiles into this binary.
*/
class PluginModule final
{
public:
    explicit PluginModule (const juce::File& bundle);
    ~PluginModule();

    /** The factory, or nullptr when the module couldn't be loaded. */
    Steinberg::IPluginFactory* getFactory() const noexcept { return factory; }

    /** Each class identifier in the factory's order, as 32 hex digits. */
    juce::StringArray getClassIdentifiers() const;

    /** The shared library inside a bundle, where a host looks for it. */
    static juce::File getBinaryInBundle (const juce::File& bundle);

    /** The 16 bytes of a class identifier as hex digits, in memory order. */
    static juce::String toHex (const Steinberg::TUID identifier);

    /** Converts one of the factory's UTF-16 texts. */
    static juce::String fromUTF16 (const Steinberg::char16* text);

private:
    juce::DynamicLibrary library;
    bool entered = false;
    Steinberg::IPluginFactory* factory = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginModule)
};
