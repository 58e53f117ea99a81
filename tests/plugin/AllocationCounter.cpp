#include "AllocationCounter.h"

#include <cerrno>

// glibc's own allocator, under the names it exports for replacement
// allocators. Definitions of malloc and friends in the executable take
// precedence over the C library's for every caller in the process (glibc
// supports this), so each allocation passes through here first.
extern "C"
{
    void* __libc_malloc (std::size_t);
    void* __libc_calloc (std::size_t, std::size_t);
    void* __libc_realloc (void*, std::size_t);
    void* __libc_memalign (std::size_t, std::size_t);
}

namespace
{
    // Static thread-local storage of the executable: reading it allocates
    // nothing, so it is safe inside malloc itself.
    thread_local std::size_t allocationsOnThisThread = 0;

    void noteAllocation() noexcept
    {
        ++allocationsOnThisThread;
    }
}

extern "C"
{
    void* malloc (std::size_t size) noexcept
    {
        noteAllocation();
        return __libc_malloc (size);
    }

    void* calloc (std::size_t count, std::size_t size) noexcept
    {
        noteAllocation();
        return __libc_calloc (count, size);
    }

    void* realloc (void* pointer, std::size_t size) noexcept
    {
        noteAllocation();
        return __libc_realloc (pointer, size);
    }

    void* memalign (std::size_t alignment, std::size_t size) noexcept
    {
        noteAllocation();
        return __libc_memalign (alignment, size);
    }

    void* aligned_alloc (std::size_t alignment, std::size_t size) noexcept
    {
        noteAllocation();
        return __libc_memalign (alignment, size);
    }

    int posix_memalign (void** result, std::size_t alignment, std::size_t size) noexcept
    {
        noteAllocation();

        if (alignment % sizeof (void*) != 0 || (alignment & (alignment - 1)) != 0)
            return EINVAL;

        auto* memory = __libc_memalign (alignment, size);

        if (memory == nullptr)
            return ENOMEM;

        *result = memory;
        return 0;
    }
}

//==============================================================================
AllocationCounter::AllocationCounter() noexcept
    : countAtStart (allocationsOnThisThread)
{
}

std::size_t AllocationCounter::getCount() const noexcept
{
    return allocationsOnThisThread - countAtStart;
}
