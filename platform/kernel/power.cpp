// The power manager: device power requests drivers ask for, the power routines, and system
// power transitions.
#include "platform/kernel/driver_scope.h"
#include "platform/kernel/io_device.h"
#include "platform/kernel/io_manager.h"
#include "platform/kernel/irp_tracker.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/pnp_internal.h"
#include "platform/kernel/verifier.h"

namespace platform::kernel {
namespace {

// One request of PoRequestPowerIrp, sent from a system worker.
struct PowerRequest {
    IO_WORKITEM item;
    PIRP irp;
    PDEVICE_OBJECT target; // the top of the stack, referenced
    PDEVICE_OBJECT device; // as the requester named it
    UCHAR minor;
    POWER_STATE state;
    PREQUEST_POWER_COMPLETE completion;
    PVOID context;
    PDRIVER_OBJECT requester;
};

NTSTATUS PowerRequestDone(PDEVICE_OBJECT, PIRP irp, PVOID context) {
    auto* request = static_cast<PowerRequest*>(context);
    if (request->completion != nullptr) {
        DriverScope scope(request->requester);
        request->completion(request->device, request->minor, request->state, request->context,
                            &irp->IoStatus);
    }
    {
        DriverScope kernel(nullptr);
        IoFreeIrp(irp);
    }
    delete request;
    return STATUS_MORE_PROCESSING_REQUIRED;
}

VOID SendPowerRequest(PDEVICE_OBJECT, PVOID context) {
    auto* request = static_cast<PowerRequest*>(context);
    PDEVICE_OBJECT target = request->target;
    IoCallDriver(target, request->irp); // the request may be gone when this returns
    ObDereferenceObject(target);
}

bool IsPowerIrp(PIRP irp) {
    return irp->CurrentLocation <= irp->StackCount &&
           irp->Tail.Overlay.CurrentStackLocation->MajorFunction == IRP_MJ_POWER;
}

} // namespace

NTSTATUS PnpManager::SendPowerIrp(Node* node, UCHAR minor, SYSTEM_POWER_STATE state) {
    return SendToStack(node->pdo, IRP_MJ_POWER, minor,
                       [minor, state](PIO_STACK_LOCATION s) {
                           s->Parameters.Power.Type = ::SystemPowerState;
                           s->Parameters.Power.State.SystemState = state;
                           s->Parameters.Power.ShutdownType =
                               state == PowerSystemWorking ? PowerActionNone : PowerActionSleep;
                           (void)minor;
                       })
        .status;
}

NTSTATUS PnpManager::SetSystemPowerState(SYSTEM_POWER_STATE state) {
    if (state <= PowerSystemUnspecified || state >= PowerSystemMaximum)
        return STATUS_INVALID_PARAMETER;
    NTSTATUS status = STATUS_SUCCESS;
    RunOnThread([&] {
        std::vector<Node*> order;
        {
            std::lock_guard lock(mutex_);
            Collect(root_.get(), &order, state == PowerSystemWorking);
        }
        std::erase_if(order, [](Node* n) { return n->state != DeviceState::Started; });
        if (state == PowerSystemWorking) {
            for (Node* node : order)
                SendPowerIrp(node, IRP_MN_SET_POWER, state);
        } else {
            std::vector<Node*> queried;
            for (Node* node : order) {
                queried.push_back(node);
                status = SendPowerIrp(node, IRP_MN_QUERY_POWER, state);
                if (!NT_SUCCESS(status)) {
                    for (auto it = queried.rbegin(); it != queried.rend(); ++it)
                        SendPowerIrp(*it, IRP_MN_SET_POWER, PowerSystemWorking);
                    return;
                }
            }
            for (Node* node : order)
                SendPowerIrp(node, IRP_MN_SET_POWER, state);
        }
        std::lock_guard lock(mutex_);
        systemPower_ = state;
    });
    return status;
}

SYSTEM_POWER_STATE PnpManager::SystemPowerState() const {
    std::lock_guard lock(mutex_);
    return systemPower_;
}

} // namespace platform::kernel

using namespace platform::kernel;

NTSTATUS PoRequestPowerIrp(PDEVICE_OBJECT DeviceObject, UCHAR MinorFunction, POWER_STATE PowerState,
                           PREQUEST_POWER_COMPLETE CompletionFunction, PVOID Context, PIRP* Irp) {
    if (KeGetCurrentIrql() > DISPATCH_LEVEL)
        VerifierStop("IRQL_NOT_LESS_OR_EQUAL", "PoRequestPowerIrp at IRQL %u", KeGetCurrentIrql());
    if (MinorFunction != IRP_MN_SET_POWER && MinorFunction != IRP_MN_QUERY_POWER &&
        MinorFunction != IRP_MN_WAIT_WAKE)
        return STATUS_INVALID_PARAMETER_2;
    RequireDevice(DeviceObject, "PoRequestPowerIrp");
    auto* request = new PowerRequest{};
    request->device = DeviceObject;
    request->minor = MinorFunction;
    request->state = PowerState;
    request->completion = CompletionFunction;
    request->context = Context;
    request->requester = CurrentDriver();
    request->target = IoGetAttachedDeviceReference(DeviceObject);
    const CCHAR stackSize = static_cast<CCHAR>(request->target->StackSize + 1);
    PIRP irp;
    {
        DriverScope kernel(nullptr);
        irp = IoAllocateIrp(stackSize, FALSE);
    }
    if (irp == nullptr) {
        ObDereferenceObject(request->target);
        delete request;
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    request->irp = irp;
    irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
    irp->RequestorMode = KernelMode;
    // The power manager's own location: its completion routine gets the requester's device.
    IoSetNextIrpStackLocation(irp);
    PIO_STACK_LOCATION own = IoGetCurrentIrpStackLocation(irp);
    own->DeviceObject = DeviceObject;
    own->MajorFunction = IRP_MJ_POWER;
    own->MinorFunction = MinorFunction;
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_POWER;
    next->MinorFunction = MinorFunction;
    if (MinorFunction == IRP_MN_WAIT_WAKE) {
        next->Parameters.WaitWake.PowerState = PowerState.SystemState;
    } else {
        next->Parameters.Power.Type = DevicePowerState;
        next->Parameters.Power.State = PowerState;
    }
    IoSetCompletionRoutine(irp, PowerRequestDone, request, TRUE, TRUE, TRUE);
    if (Irp != nullptr)
        *Irp = irp;
    // Sent at PASSIVE_LEVEL, as power requests to pageable drivers must be.
    Kernel::Current().Work().Queue(&request->item, SendPowerRequest, DelayedWorkQueue, request);
    return STATUS_PENDING;
}

NTSTATUS PoCallDriver(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
    Irps().Touch(Irp, "PoCallDriver");
    if (Irp->CurrentLocation <= 1 ||
        (Irp->Tail.Overlay.CurrentStackLocation - 1)->MajorFunction != IRP_MJ_POWER)
        VerifierStop("NOT_A_POWER_IRP", "PoCallDriver with IRP %p, which is no power request",
                     static_cast<void*>(Irp));
    return IoCallDriver(DeviceObject, Irp);
}

VOID PoStartNextPowerIrp(PIRP Irp) {
    Irps().Touch(Irp, "PoStartNextPowerIrp");
    if (!IsPowerIrp(Irp))
        VerifierStop("NOT_A_POWER_IRP",
                     "PoStartNextPowerIrp with IRP %p, which is no power request",
                     static_cast<void*>(Irp));
}

POWER_STATE PoSetPowerState(PDEVICE_OBJECT DeviceObject, POWER_STATE_TYPE Type, POWER_STATE State) {
    RequireDevice(DeviceObject, "PoSetPowerState");
    PDEVOBJ_EXTENSION extension = DeviceObject->DeviceObjectExtension;
    POWER_STATE previous{};
    if (Type == DevicePowerState) {
        previous.DeviceState = static_cast<DEVICE_POWER_STATE>(__atomic_exchange_n(
            &extension->DevicePowerState, static_cast<ULONG>(State.DeviceState), __ATOMIC_ACQ_REL));
    } else {
        previous.SystemState = static_cast<SYSTEM_POWER_STATE>(__atomic_exchange_n(
            &extension->SystemPowerState, static_cast<ULONG>(State.SystemState), __ATOMIC_ACQ_REL));
    }
    return previous;
}
