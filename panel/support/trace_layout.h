// The trace library's shared table: one named block of the paging file that every process of
// the machine built with this library version maps, holding a record per process and, in it,
// a record per thread with that thread's trace settings. The layout is fixed (other processes
// read it); any process can write anything into the block, so every value read from it is
// treated as untrusted.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/win32/windows.h"

#define QXDEBUG_VERSION 2
#define QXDEBUG_MAX_PROCESSES 32
#define QXDEBUG_MAX_THREADS 64
// "QXDEBUG_PROCESS_CACHE_VERSION_%02d" with QXDEBUG_VERSION.
#define QXDEBUG_PROCESS_CACHE_NAME_FORMAT u"QXDEBUG_PROCESS_CACHE_VERSION_%02d"

// Units of the indentation (with its terminator) and of the log path (with its terminator).
inline constexpr std::size_t kTraceIndentUnits = 512;
inline constexpr std::size_t kTraceLogPathUnits = 255;
inline constexpr std::uint32_t kTraceThreadMagic = 0xDEADBEEF;

// Written whenever a record is reset.
inline constexpr std::int32_t kTraceDefaultPrefixMode = 3;

struct TraceThreadRecord {
    std::uint32_t magic;
    std::uint32_t threadId;    // 0: free
    std::int32_t workingSetKb; // at this thread's last trace line
    WCHAR indentation[kTraceIndentUnits];
    std::uint32_t outputs;   // QX_TRACE_TO_* bits
    std::int32_t prefixMode; // 1 none, 2 time and "0x???", else full
    std::uint32_t contextMask;
    std::int32_t verboseLevel;
    std::uint32_t referenceCount; // a signed 8-bit counter in the first byte
    WCHAR logPath[kTraceLogPathUnits];
    std::uint16_t padding;
};

struct TraceProcessRecord {
    std::uint32_t referenceCount; // a signed 8-bit counter in the first byte
    std::uint32_t processId;      // 0: free
    // Room for the record's lock; the lock itself is kept by the owning process (it only
    // ever guards the record inside that process), so these bytes stay zero.
    BYTE lockRoom[24];
    TraceThreadRecord threads[QXDEBUG_MAX_THREADS];
};

static_assert(sizeof(TraceThreadRecord) == 1568);
static_assert(offsetof(TraceThreadRecord, threadId) == 4);
static_assert(offsetof(TraceThreadRecord, workingSetKb) == 8);
static_assert(offsetof(TraceThreadRecord, indentation) == 12);
static_assert(offsetof(TraceThreadRecord, outputs) == 1036);
static_assert(offsetof(TraceThreadRecord, prefixMode) == 1040);
static_assert(offsetof(TraceThreadRecord, contextMask) == 1044);
static_assert(offsetof(TraceThreadRecord, verboseLevel) == 1048);
static_assert(offsetof(TraceThreadRecord, referenceCount) == 1052);
static_assert(offsetof(TraceThreadRecord, logPath) == 1056);
static_assert(offsetof(TraceThreadRecord, padding) == 1566);
static_assert(sizeof(TraceProcessRecord) == 100384);
static_assert(offsetof(TraceProcessRecord, processId) == 4);
static_assert(offsetof(TraceProcessRecord, lockRoom) == 8);
static_assert(offsetof(TraceProcessRecord, threads) == 32);

inline constexpr std::size_t kTraceProcessCacheSize =
    sizeof(TraceProcessRecord) * QXDEBUG_MAX_PROCESSES;
static_assert(kTraceProcessCacheSize == 3212288);

// The 32-bit fields are read and written whole, as other processes may change them at any
// time.
template <typename T>
T TraceLoad(const T& field) {
    static_assert(sizeof(T) == 4);
    return std::atomic_ref<T>(const_cast<T&>(field)).load(std::memory_order_relaxed);
}
template <typename T>
void TraceStore(T& field, T value) {
    static_assert(sizeof(T) == 4);
    std::atomic_ref<T>(field).store(value, std::memory_order_relaxed);
}
// Sets a field from `expected` to `value` in one step; false (nothing written) when it held
// anything else: how a free record is taken when other processes may take it at once.
template <typename T>
bool TraceClaim(T& field, T expected, T value) {
    static_assert(sizeof(T) == 4);
    return std::atomic_ref<T>(field).compare_exchange_strong(expected, value,
                                                             std::memory_order_acq_rel);
}
// The 8-bit counters: the first byte of their field, signed.
inline int TraceLoadCount(const std::uint32_t& field) {
    return static_cast<std::int8_t>(TraceLoad(field) & 0xFF);
}
inline void TraceStoreCount(std::uint32_t& field, int count) {
    TraceStore(field, static_cast<std::uint32_t>(static_cast<std::uint8_t>(count)));
}
