#pragma once

#include <juce_core/juce_core.h>

#include <algorithm>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

//==============================================================================
/** Descriptors of this process that another program would inherit, as a
    host's files, sockets and pipe ends are: not close-on-exec. All open the
    given file; they are closed when this object goes, also when a test fails.
*/
class InheritableDescriptors final
{
public:
    InheritableDescriptors (const juce::File& file, int count)
    {
        file.replaceWithText ("the host's own");

        for (int i = 0; i < count; ++i)
            descriptors.push_back (::open (file.getFullPathName().toRawUTF8(), O_RDONLY));
    }

    ~InheritableDescriptors()
    {
        for (const auto fd : descriptors)
            if (fd >= 0)
                ::close (fd);
    }

    bool areOpen() const
    {
        return std::all_of (descriptors.begin(), descriptors.end(), [] (int fd) { return fd >= 0; });
    }

private:
    std::vector<int> descriptors;

    JUCE_DECLARE_NON_COPYABLE (InheritableDescriptors)
};
