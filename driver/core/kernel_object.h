// The root of every driver class whose objects are deleted through a base pointer.
#pragma once

#include "driver/core/pool.h"

class KernelObject : public PoolAllocated {
public:
    KernelObject() = default;
    virtual ~KernelObject() = default;
    KernelObject(const KernelObject&) = delete;
    KernelObject& operator=(const KernelObject&) = delete;
};
