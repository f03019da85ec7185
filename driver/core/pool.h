// Pool allocation under the driver's four-character tags. Objects of the driver live in
// zero-filled nonpaged blocks and are constructed in place; deleting one runs its destructor
// and frees the block.
#pragma once

#include "platform/kernel/wdm.h"

// A tag from its four characters in memory order, as pool tools show it ("KnKn").
constexpr ULONG PoolTag(const char (&text)[5]) {
    return static_cast<ULONG>(static_cast<UCHAR>(text[0])) |
           static_cast<ULONG>(static_cast<UCHAR>(text[1])) << 8 |
           static_cast<ULONG>(static_cast<UCHAR>(text[2])) << 16 |
           static_cast<ULONG>(static_cast<UCHAR>(text[3])) << 24;
}

inline constexpr ULONG kTagObject = PoolTag("KnKn");          // driver objects
inline constexpr ULONG kTagString = PoolTag("KnSB");          // KernelString buffers
inline constexpr ULONG kTagRegistry = PoolTag("KnRg");        // registry value read buffers
inline constexpr ULONG kTagFile = PoolTag("KnFb");            // FileBuffer contents
inline constexpr ULONG kTagBusRelations = PoolTag("KnDR");    // bus-relations arrays
inline constexpr ULONG kTagChildCopy = PoolTag("CPdo");       // child identity and relations copies
inline constexpr ULONG kTagRemoveLock = PoolTag("KnRL");      // remove locks of device objects
inline constexpr ULONG kTagDeviceExtension = PoolTag("KnDO"); // marks a device extension
inline constexpr ULONG kTagUsbConfiguration = PoolTag("UsbC");

// A nonpaged block of `size` bytes under `tag`, zero-filled; null on failure.
PVOID AllocateZeroed(SIZE_T size, ULONG tag);

// Base of every class whose objects are allocated with AllocateZeroed: `new (tag) T(...)`
// yields null when the pool is out (the constructor then does not run), and `delete`
// (through a virtual destructor) frees the block.
class PoolAllocated {
public:
    static void* operator new(SIZE_T size, ULONG tag) noexcept { return AllocateZeroed(size, tag); }
    static void operator delete(void* block) noexcept;
    static void operator delete(void* block, ULONG) noexcept;
    static void* operator new(SIZE_T) = delete;
};
