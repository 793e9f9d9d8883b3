// Shared handles travel between processes as 64-bit values, whatever the bitness
// of either side. Only a handle's low 32 bits are significant: a 32-bit process
// sign-extends when it widens one and truncates when it narrows one, as Windows
// does for handles passed between 32-bit and 64-bit processes. On x64 both are
// the identity.
#pragma once

#include <windows.h>

#include <stdint.h>

inline uint64_t WidenSharedHandle(HANDLE handle)
{
    return static_cast<uint64_t>(static_cast<int64_t>(reinterpret_cast<intptr_t>(handle)));
}

inline HANDLE NarrowSharedHandle(uint64_t value)
{
    return reinterpret_cast<HANDLE>(static_cast<intptr_t>(static_cast<int64_t>(value)));
}
