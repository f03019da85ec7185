// Interlocked operations: atomic read-modify-write on naturally aligned variables, full
// barriers. Each returns what Windows documents: Increment/Decrement/Add the new value,
// Exchange/CompareExchange/ExchangeAdd/Or/And/Xor the value before.
#pragma once

#include "platform/base/wintypes.h"

#define QX_INTERLOCKED_FORMS(Suffix, T)                                                            \
    inline T InterlockedIncrement##Suffix(T volatile* Addend) {                                    \
        return __atomic_add_fetch(Addend, 1, __ATOMIC_SEQ_CST);                                    \
    }                                                                                              \
    inline T InterlockedDecrement##Suffix(T volatile* Addend) {                                    \
        return __atomic_sub_fetch(Addend, 1, __ATOMIC_SEQ_CST);                                    \
    }                                                                                              \
    inline T InterlockedExchange##Suffix(T volatile* Target, T Value) {                            \
        return __atomic_exchange_n(Target, Value, __ATOMIC_SEQ_CST);                               \
    }                                                                                              \
    inline T InterlockedCompareExchange##Suffix(T volatile* Destination, T Exchange,               \
                                                T Comperand) {                                     \
        __atomic_compare_exchange_n(Destination, &Comperand, Exchange, false, __ATOMIC_SEQ_CST,    \
                                    __ATOMIC_SEQ_CST);                                             \
        return Comperand;                                                                          \
    }                                                                                              \
    inline T InterlockedExchangeAdd##Suffix(T volatile* Addend, T Value) {                         \
        return __atomic_fetch_add(Addend, Value, __ATOMIC_SEQ_CST);                                \
    }                                                                                              \
    inline T InterlockedAdd##Suffix(T volatile* Addend, T Value) {                                 \
        return __atomic_add_fetch(Addend, Value, __ATOMIC_SEQ_CST);                                \
    }                                                                                              \
    inline T InterlockedOr##Suffix(T volatile* Destination, T Value) {                             \
        return __atomic_fetch_or(Destination, Value, __ATOMIC_SEQ_CST);                            \
    }                                                                                              \
    inline T InterlockedAnd##Suffix(T volatile* Destination, T Value) {                            \
        return __atomic_fetch_and(Destination, Value, __ATOMIC_SEQ_CST);                           \
    }                                                                                              \
    inline T InterlockedXor##Suffix(T volatile* Destination, T Value) {                            \
        return __atomic_fetch_xor(Destination, Value, __ATOMIC_SEQ_CST);                           \
    }

QX_INTERLOCKED_FORMS(, LONG)
QX_INTERLOCKED_FORMS(64, LONG64)
#undef QX_INTERLOCKED_FORMS

inline PVOID InterlockedExchangePointer(PVOID volatile* Target, PVOID Value) {
    return __atomic_exchange_n(Target, Value, __ATOMIC_SEQ_CST);
}

inline PVOID InterlockedCompareExchangePointer(PVOID volatile* Destination, PVOID Exchange,
                                               PVOID Comperand) {
    __atomic_compare_exchange_n(Destination, &Comperand, Exchange, false, __ATOMIC_SEQ_CST,
                                __ATOMIC_SEQ_CST);
    return Comperand;
}

// A read of a variable other threads change with the interlocked operations: an atomic load
// with acquire ordering.
inline LONG ReadAcquire(LONG const volatile* Source) {
    return __atomic_load_n(Source, __ATOMIC_ACQUIRE);
}
