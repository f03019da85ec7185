// A link of an intrusive list that knows the object it belongs to, for listing objects of
// classes with virtual functions (whose member offsets CONTAINING_RECORD cannot take).
#pragma once

#include "platform/kernel/wdm.h"

template <typename Owner>
struct ListLink {
    LIST_ENTRY entry;
    Owner* owner;

    void Initialize(Owner* object) {
        InitializeListHead(&entry);
        owner = object;
    }
    // The object of a list entry that is a ListLink<Owner>'s.
    static Owner* From(PLIST_ENTRY listEntry) {
        return CONTAINING_RECORD(listEntry, ListLink, entry)->owner;
    }
};
