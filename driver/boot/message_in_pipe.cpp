#include "driver/boot/message_in_pipe.h"

#include "driver/core/kernel_driver.h"
#include "driver/core/pool.h"
#include "driver/core/status.h"
#include "driver/core/urb_request.h"
#include "driver/core/usb_function_device.h"

namespace {

constexpr ULONG kTagMessageBuffer = PoolTag("MsgB");
// How long a stop waits before it cancels the transfer still out once more.
constexpr LONGLONG kStopRetryMs = 500;

} // namespace

MessageInPipe::MessageInPipe(UsbFunctionDevice* device) : device_(device) {
    InitializeListHead(&free_);
    KeInitializeEvent(&idle_, NotificationEvent, TRUE);
}

NTSTATUS MessageInPipe::CreateBuffer(CCHAR stackSize) {
    auto* buffer =
        static_cast<ReceiveBuffer*>(AllocateZeroed(sizeof(ReceiveBuffer), kTagMessageBuffer));
    if (buffer == nullptr)
        return AsNtStatus(ZENTOR_STATUS_NO_MEMORY);
    buffer->Owner = this;
    buffer->Mdl = IoAllocateMdl(buffer->Data, sizeof buffer->Data, FALSE, FALSE, nullptr);
    if (buffer->Mdl != nullptr) {
        MmBuildMdlForNonPagedPool(buffer->Mdl);
        buffer->Irp = IoAllocateIrp(stackSize, FALSE);
    }
    if (buffer->Mdl == nullptr || buffer->Irp == nullptr) {
        if (buffer->Mdl != nullptr)
            IoFreeMdl(buffer->Mdl);
        ExFreePoolWithTag(buffer, kTagMessageBuffer);
        return AsNtStatus(ZENTOR_STATUS_NO_RESOURCES);
    }
    buffer_ = buffer;
    KIRQL irql = device_->Driver()->LockSpin();
    InitializeListHead(&free_);
    InsertTailList(&free_, &buffer->Link);
    inFlight_ = 0;
    KeSetEvent(&idle_, IO_NO_INCREMENT, FALSE);
    device_->Driver()->UnlockSpin(irql);
    created_ = true;
    return STATUS_SUCCESS;
}

void MessageInPipe::FreeBuffer() {
    if (buffer_ == nullptr)
        return;
    IoFreeIrp(buffer_->Irp);
    IoFreeMdl(buffer_->Mdl);
    ExFreePoolWithTag(buffer_, kTagMessageBuffer);
    buffer_ = nullptr;
    InitializeListHead(&free_);
    created_ = false;
}

NTSTATUS MessageInPipe::Start() {
    KernelDriver* driver = device_->Driver();
    KIRQL irql = driver->LockSpin();
    active_ = true;
    driver->UnlockSpin(irql);
    for (;;) {
        irql = driver->LockSpin();
        ReceiveBuffer* buffer = nullptr;
        if (active_ && !IsListEmpty(&free_)) {
            buffer = CONTAINING_RECORD(RemoveHeadList(&free_), ReceiveBuffer, Link);
            ++inFlight_;
            KeClearEvent(&idle_);
        }
        driver->UnlockSpin(irql);
        if (buffer == nullptr)
            return STATUS_SUCCESS;
        const NTSTATUS status = Submit(buffer);
        if (!NT_SUCCESS(status))
            return status;
    }
}

NTSTATUS MessageInPipe::Submit(ReceiveBuffer* buffer) {
    RtlZeroMemory(&buffer->Urb, sizeof buffer->Urb);
    UsbBuildInterruptOrBulkTransferRequest(
        &buffer->Urb, sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER), pipe_.Information().PipeHandle,
        nullptr, buffer->Mdl, sizeof buffer->Data,
        USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK, nullptr);
    const NTSTATUS status =
        SendUrb(device_->Lower().LowerDevice(), buffer->Irp, &buffer->Urb, ReceiveDone, buffer);
    return status == STATUS_PENDING ? STATUS_SUCCESS : status;
}

NTSTATUS MessageInPipe::ReceiveDone(PDEVICE_OBJECT, PIRP irp, PVOID context) {
    auto* buffer = static_cast<ReceiveBuffer*>(context);
    MessageInPipe* self = buffer->Owner;
    KernelDriver* driver = self->device_->Driver();
    KIRQL irql = driver->LockSpin();
    const bool received = self->active_ && NT_SUCCESS(irp->IoStatus.Status) &&
                          USBD_SUCCESS(buffer->Urb.UrbHeader.Status);
    if (received) {
        ULONG length = buffer->Urb.UrbBulkOrInterruptTransfer.TransferBufferLength;
        if (length > sizeof buffer->Data)
            length = sizeof buffer->Data;
        self->device_->DispatchDeviceMessage(buffer->Data, length);
    } else {
        // A failed transfer ends reception until the path is opened again.
        InsertTailList(&self->free_, &buffer->Link);
        if (--self->inFlight_ == 0)
            KeSetEvent(&self->idle_, IO_NO_INCREMENT, FALSE);
    }
    driver->UnlockSpin(irql);
    // Sent again; a call that fails at once has run this routine again, which put the
    // buffer back.
    if (received)
        self->Submit(buffer);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

void MessageInPipe::Stop(bool connected) {
    KernelDriver* driver = device_->Driver();
    KIRQL irql = driver->LockSpin();
    active_ = false;
    driver->UnlockSpin(irql);
    if (buffer_ == nullptr)
        return;
    if (connected)
        pipe_.Abort();
    else
        IoCancelIrp(buffer_->Irp);
    LARGE_INTEGER step;
    step.QuadPart = -kStopRetryMs * 10000;
    while (KeWaitForSingleObject(&idle_, Executive, KernelMode, FALSE, &step) != STATUS_SUCCESS) {
        // The transfer may have been sent again just after the abort: cancel it.
        IoCancelIrp(buffer_->Irp);
    }
}
