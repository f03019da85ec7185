// Paged memory: paged pool and pageable code may be touched only below DISPATCH_LEVEL, since
// a page fault cannot be served there (Windows stops with IRQL_NOT_LESS_OR_EQUAL when the
// page happens to be out, so such a bug passes or crashes by chance; the stand-in stops every
// time). The routines the stand-in provides check what they touch: the memory and list
// helpers, spin locks, and pool frees.
#pragma once

#include "platform/base/wintypes.h"
#include "platform/kernel/irql.h"
#include "platform/kernel/paged_arena.h"
#include "platform/kernel/verifier.h"

namespace platform::kernel {

// RequireResident at DISPATCH_LEVEL or above, for a range that reaches into paged pool's range.
__attribute__((access(none, 1))) void
RequireResidentAtDispatchLevel(const void* address, SIZE_T length, const char* routine);

// Stops the machine ("PAGED_POOL_AT_DISPATCH_LEVEL") when the calling thread runs at
// DISPATCH_LEVEL or above and any byte of [address, address + length) lies in paged pool.
// Only the address is looked at, never the memory. A verifier's audit (VerifierAudits).
__attribute__((access(none, 1))) inline void RequireResident(const void* address, SIZE_T length,
                                                             const char* routine) {
    if (KeGetCurrentIrql() >= DISPATCH_LEVEL && length != 0 &&
        MayBePaged(reinterpret_cast<std::uintptr_t>(address), length) && VerifierAudits())
        RequireResidentAtDispatchLevel(address, length, routine);
}

// Stops the machine ("PAGED_CODE_ABOVE_APC_LEVEL") when the calling thread runs above
// APC_LEVEL. A verifier's audit (VerifierAudits).
void CheckPagedCode(const char* function);

} // namespace platform::kernel

// Marks a routine pageable: it must not run above APC_LEVEL.
#define PAGED_CODE() ::platform::kernel::CheckPagedCode(__func__)
