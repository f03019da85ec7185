// Handles and addresses as a caller's process passes them in 64-bit record fields: a 32-bit
// process fills only the low 32 bits. Handles are sign-extended (the pseudo-handles are
// negative); addresses are zero-extended, so a large-address-aware program's buffers above
// 2 GB stay where they are.
#pragma once

#include "platform/kernel/wdm.h"

inline HANDLE HandleFromUser(ULONGLONG value, bool from32BitProcess) {
    if (from32BitProcess)
        value = static_cast<ULONGLONG>(static_cast<LONGLONG>(static_cast<LONG>(value)));
    return reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(value));
}

inline PVOID AddressFromUser(ULONGLONG value, bool from32BitProcess) {
    if (from32BitProcess)
        value &= 0xFFFFFFFFull;
    return reinterpret_cast<PVOID>(static_cast<ULONG_PTR>(value));
}
