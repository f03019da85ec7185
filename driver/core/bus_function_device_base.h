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
    // Stops reporting every reported child; true when any was.
    bool UnreportChildren();

private:
    friend class ChildDeviceBase;

    LIST_ENTRY children_;
    FAST_MUTEX childLock_;
};
