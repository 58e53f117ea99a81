/*
 * Opens the plug-in's shared library from the bundle, calls its ModuleEntry with the native
 * handle, and only after that succeeds asks GetPluginFactory for the factory. The destructor
 * undoes these steps in reverse: it releases the factory, calls ModuleExit only when entry
 * succeeded, then closes the library. getClassIdentifiers walks the factory's classes and formats
 * each identifier through toHex.
 */
#include "PluginModule.h"

#include <sys/utsname.h>

namespace
{
    using ModuleEntryFunction = bool (*) (void*);
    using ModuleExitFunction = bool (*)();
    using GetFactoryFunction = Steinberg::IPluginFactory* (PLUGIN_API*)();
}

//==============================================================================
PluginModule::PluginModule (const juce::File& bundle)
{
    if (! library.open (getBinaryInBundle (bundle).getFullPathName()))
        return;

    auto* moduleEntry = reinterpret_cast<ModuleEntryFunction> (library.getFunction ("ModuleEntry"));
    auto* getFactoryFunction = reinterpret_cast<GetFactoryFunction> (library.getFunction ("GetPluginFactory"));

    // Without either export the module stays unentered and factory stays null, so getFactory
    // reports the failure and the destructor skips both release and ModuleExit.
    if (moduleEntry == nullptr || getFactoryFunction == nullptr)
        return;

    entered = moduleEntry (library.getNativeHandle());

    if (entered)
        factory = getFactoryFunction();
}

PluginModule::~PluginModule()
{
    // The factory reference is dropped while the module is still entered, before ModuleExit runs.
    if (factory != nullptr)
        factory->release();

    if (entered)
        if (auto* moduleExit = reinterpret_cast<ModuleExitFunction> (library.getFunction ("ModuleExit")))
            moduleExit();

    library.close();
}

juce::StringArray PluginModule::getClassIdentifiers() const
{
    juce::StringArray identifiers;

    if (factory == nullptr)
        return identifiers;

    for (Steinberg::int32 i = 0; i < factory->countClasses(); ++i)
    {
        Steinberg::PClassInfo info {};

        // A class whose info can't be read is skipped, so the list can be shorter than
        // countClasses.
        if (factory->getClassInfo (i, &info) == Steinberg::kResultOk)
            identifiers.add (toHex (info.cid));
    }

    return identifiers;
}

juce::File PluginModule::getBinaryInBundle (const juce::File& bundle)
{
    // The folder is named after the machine, as uname reports it.
    utsname names {};
    // A machine field of "x86_64" and a bundle named Zezod.vst3 give
    // Contents/x86_64-linux/Zezod.so.
    uname (&names);

    return bundle.getChildFile ("Contents")
                 .getChildFile (juce::String (names.machine) + "-linux")
                 .getChildFile (bundle.getFileNameWithoutExtension() + ".so");
}

juce::String PluginModule::toHex (const Steinberg::TUID identifier)
{
    // A spacing of 0 gives 32 digits with no separators; upper case matches the strings the tests
    // build.
    return juce::String::toHexString (identifier, (int) sizeof (Steinberg::TUID), 0).toUpperCase();
}

juce::String PluginModule::fromUTF16 (const Steinberg::char16* text)
{
    return juce::String (juce::CharPointer_UTF16 (reinterpret_cast<const juce::CharPointer_UTF16::CharType*> (text)));
}
