// A function device that owns child devices and reports them as its bus relations.
#pragma once

#include "driver/core/function_device_base.h"

class ChildDeviceBase;

class BusFunctionDeviceBase : public FunctionDeviceBase {
protected:
    BusFunctionDeviceBase();

    // Bus relations: the relations already in the request, then every reported child; a
    // child that is no longer reported is marked missing.
    NTSTATUS OnQueryDeviceRelations(PIRP irp) override;
    // Drops every child (each detaches itself).
    void AfterRemoval() override;
    // Marks every child missing.
    void AfterSurpriseRemoval() override;
    virtual void MarkChildMissing(ChildDeviceBase* child);

    // Adds a child to the list as reported.
    void InsertChild(ChildDeviceBase* child);
    // Calls `visit` for every child in the list (under the child list's lock).
    template <class Visit>
    void ForEachChild(Visit visit) {
        ExAcquireFastMutex(&childLock_);
        for (PLIST_ENTRY e = children_.Flink; e != &children_; e = e->Flink)
            visit(ChildOf(e));
        ExReleaseFastMutex(&childLock_);
    }
    // Stops reporting every reported child; true when any was.
    bool UnreportChildren();

private:
    friend class ChildDeviceBase;
    static ChildDeviceBase* ChildOf(PLIST_ENTRY entry);

    LIST_ENTRY children_;
    FAST_MUTEX childLock_;
};
