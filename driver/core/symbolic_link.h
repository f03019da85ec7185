// A symbolic link in the object name space, held while it exists.
#pragma once

#include "driver/core/kernel_string.h"

class SymbolicLink {
public:
    SymbolicLink() = default;
    ~SymbolicLink() { Delete(); }
    SymbolicLink(const SymbolicLink&) = delete;
    SymbolicLink& operator=(const SymbolicLink&) = delete;

    // STATUS_ACCESS_DENIED while a link is held; STATUS_INSUFFICIENT_RESOURCES when the name
    // cannot be copied; else the system's status (the name is kept only on success).
    NTSTATUS Create(PCWSTR linkName, PCWSTR targetName);
    void Delete();
    bool Exists() const { return name_.Buffer() != nullptr; }
    PCWSTR Name() const { return name_.Buffer(); }

private:
    KernelString name_;
};
