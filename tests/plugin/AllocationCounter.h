#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>

//==============================================================================
/** Counts the heap allocations that the calling thread makes while it exists.

    The test binary replaces the C allocation functions (malloc, calloc,
    realloc and the aligned ones) with versions that count before they hand
    over to the C library's own allocator. operator new ends in malloc, so
    both C++ and C allocations are seen, including JUCE's HeapBlock. Other
    threads' allocations are not counted.
*/
class AllocationCounter final
{
public:
    AllocationCounter() noexcept;

    /** The number of allocations made by this thread since construction. */
    std::size_t getCount() const noexcept;

private:
    std::size_t countAtStart;

    JUCE_DECLARE_NON_COPYABLE (AllocationCounter)
};
