// A critical section owned by an object, and the scoped lock that enters it, so that every
// return path, early error returns included, leaves the section.
#pragma once

#include "platform/win32/windows.h"

class WnCriticalSection {
public:
    WnCriticalSection() { InitializeCriticalSection(&section_); }
    ~WnCriticalSection() { DeleteCriticalSection(&section_); }
    WnCriticalSection(const WnCriticalSection&) = delete;
    WnCriticalSection& operator=(const WnCriticalSection&) = delete;

    CRITICAL_SECTION* Get() { return &section_; }
    void Enter() { EnterCriticalSection(&section_); }
    void Leave() { LeaveCriticalSection(&section_); }

private:
    CRITICAL_SECTION section_;
};

class WnCriticalSectionLock {
public:
    explicit WnCriticalSectionLock(CRITICAL_SECTION* section) : section_(section) {
        EnterCriticalSection(section_);
    }
    explicit WnCriticalSectionLock(WnCriticalSection& section)
        : WnCriticalSectionLock(section.Get()) {}
    ~WnCriticalSectionLock() { LeaveCriticalSection(section_); }
    WnCriticalSectionLock(const WnCriticalSectionLock&) = delete;
    WnCriticalSectionLock& operator=(const WnCriticalSectionLock&) = delete;

private:
    CRITICAL_SECTION* section_;
};
