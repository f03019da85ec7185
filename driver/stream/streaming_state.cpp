// The driver-wide streaming state machine: the streaming command in each state, the pended
// run-and-wait request and its completion by the stream clock, the streaming state record
// and the stream error counters.
#include "driver/core/kernel_driver.h"
#include "driver/core/status.h"
#include "driver/core/usb_function_device.h"
#include "zentor_message.h"

namespace {

bool Is(ULONG state, ULONG a, ULONG b = ZENTOR_STREAMING_STATE_UNDEFINED) {
    return state == a || state == b;
}

} // namespace

void KernelDriver::SetStreamingState(ULONG state) {
    if (state == streamingState_)
        return;
    streamingState_ = state;
    PostNotification(ZENTOR_MSG_STREAMING_STATE_CHANGED, nullptr, 0);
}

NTSTATUS KernelDriver::StreamingCommand(const ZENTOR_STREAMING_COMMAND& command, PIRP request) {
    // Every new command releases a run-and-wait that is still waiting.
    CompletePended(AsNtStatus(ZENTOR_STATUS_ABORTED));
    const ULONG state = streamingState_;
    const NTSTATUS notPossible = AsNtStatus(ZENTOR_STATUS_NOT_POSSIBLE);
    switch (command.Command) {
    case ZENTOR_STREAMING_CMD_RESET:
        return Is(state, ZENTOR_STREAMING_STATE_DOWN, ZENTOR_STREAMING_STATE_UNSUPPORTED)
                   ? Reset()
                   : notPossible;
    case ZENTOR_STREAMING_CMD_PREPARE:
        return state == ZENTOR_STREAMING_STATE_DOWN ? Prepare(command.Argument) : notPossible;
    case ZENTOR_STREAMING_CMD_UNPREPARE:
        return Is(state, ZENTOR_STREAMING_STATE_READY, ZENTOR_STREAMING_STATE_DOWN) ||
                       state == ZENTOR_STREAMING_STATE_UNSUPPORTED
                   ? Unprepare(command.Argument)
                   : notPossible;
    case ZENTOR_STREAMING_CMD_START:
        return state == ZENTOR_STREAMING_STATE_READY ? Start() : notPossible;
    case ZENTOR_STREAMING_CMD_RUN:
        return state == ZENTOR_STREAMING_STATE_PREPARED ? Run(request) : notPossible;
    case ZENTOR_STREAMING_CMD_STOP:
        return Stop();
    default:
        return AsNtStatus(ZENTOR_STATUS_INVALID_PARAMETER);
    }
}

NTSTATUS KernelDriver::Reset() {
    if (streamingState_ == ZENTOR_STREAMING_STATE_UNSUPPORTED)
        SetStreamingState(ZENTOR_STREAMING_STATE_DOWN);
    return STATUS_SUCCESS;
}

NTSTATUS KernelDriver::Prepare(ULONG argument) {
    if (DeviceListEmpty())
        return AsNtStatus(ZENTOR_STATUS_NO_DEVICES);
    bool anyStreaming = false;
    bool fullSpeed = false;
    for (UsbFunctionDevice* device = NextDevice(nullptr); device != nullptr;
         device = NextDevice(device)) {
        if (!device->StreamingDevice())
            continue;
        anyStreaming = true;
        fullSpeed = fullSpeed || !device->OnHighSpeedPort();
    }
    if (!anyStreaming)
        return AsNtStatus(ZENTOR_STATUS_NO_STREAMING_DEVICE);
    if (fullSpeed) {
        SetStreamingState(ZENTOR_STREAMING_STATE_UNSUPPORTED);
        return AsNtStatus(ZENTOR_STATUS_NOT_IN_HIGH_SPEED_MODE);
    }
    // A failure is returned at once; devices prepared before it stay prepared.
    for (UsbFunctionDevice* device = NextDevice(nullptr); device != nullptr;
         device = NextDevice(device)) {
        if (!device->StreamingDevice())
            continue;
        const NTSTATUS status = device->Prepare(CurrentRate(), argument);
        if (!NT_SUCCESS(status))
            return status;
    }
    SetStreamingState(ZENTOR_STREAMING_STATE_READY);
    return STATUS_SUCCESS;
}

NTSTATUS KernelDriver::Unprepare(ULONG argument) {
    if (streamingState_ != ZENTOR_STREAMING_STATE_READY)
        return STATUS_SUCCESS; // Down and Unsupported: nothing to undo
    UnprepareDevices(idleRate_, argument);
    SetStreamingState(ZENTOR_STREAMING_STATE_DOWN);
    return STATUS_SUCCESS;
}

NTSTATUS KernelDriver::Start() {
    if (DeviceListEmpty())
        return AsNtStatus(ZENTOR_STATUS_NO_DEVICES);
    const NTSTATUS status = StartDevices();
    if (!NT_SUCCESS(status))
        return status;
    SetStreamingState(ZENTOR_STREAMING_STATE_PREPARED);
    return STATUS_SUCCESS;
}

NTSTATUS KernelDriver::Run(PIRP request) {
    // While the clock still brings the streams up (or runs them), a second run would restart
    // streams under it, and its failure would stop them under a clock that goes on to report
    // them running: it is refused before anything is touched.
    if (clock_.Phase() != kClockIdle)
        return AsNtStatus(ZENTOR_STATUS_REJECTED);
    if (DeviceListEmpty())
        return AsNtStatus(ZENTOR_STATUS_NO_DEVICES);
    NTSTATUS status = RunDevices();
    if (!NT_SUCCESS(status))
        return status;
    status = clock_.Start();
    if (!NT_SUCCESS(status)) {
        StopDevices();
        return status;
    }
    return Pended().Pend(request);
}

NTSTATUS KernelDriver::Stop() {
    if (!Is(streamingState_, ZENTOR_STREAMING_STATE_PREPARED, ZENTOR_STREAMING_STATE_RUNNING))
        return STATUS_SUCCESS; // Down, Ready, Unsupported: nothing to stop
    // The clock's work item takes the mutex: it is made a no-op (phase 0) and waited for with
    // the mutex released completely. A run that slipped in meanwhile restarted the clock; it
    // is stopped the same way.
    do {
        CompletePended(AsNtStatus(ZENTOR_STATUS_ABORTED));
        clock_.Stop();
        const ULONG depth = ReleaseMutexFully();
        clock_.WaitForWorkItem();
        ReacquireMutex(depth);
    } while (clock_.Phase() != kClockIdle);
    // Another stop may have finished the job while the mutex was free.
    if (Is(streamingState_, ZENTOR_STREAMING_STATE_PREPARED, ZENTOR_STREAMING_STATE_RUNNING)) {
        StopDevices();
        SetStreamingState(ZENTOR_STREAMING_STATE_READY);
    }
    return STATUS_SUCCESS;
}

void KernelDriver::CompleteRun(NTSTATUS status) {
    const ULONG state = streamingState_;
    if (state == ZENTOR_STREAMING_STATE_PREPARED && NT_SUCCESS(status)) {
        SetStreamingState(ZENTOR_STREAMING_STATE_RUNNING);
    } else if (state == ZENTOR_STREAMING_STATE_PREPARED) {
        StopDevices(); // the streams failed to come up; the state stays Prepared
    } else if (state != ZENTOR_STREAMING_STATE_RUNNING) {
        status = AsNtStatus(ZENTOR_STATUS_INVALID_STATE);
    }
    CompletePended(status);
}

void KernelDriver::CompletePended(NTSTATUS status) {
    Pended().CompleteOne(status);
}

void KernelDriver::GetStreamingState(ZENTOR_STREAMING_STATE* state) {
    RtlZeroMemory(state, sizeof *state);
    state->State = streamingState_;
    state->StreamingMode = streamingMode_;
    state->CurrentRate = CurrentRate();
    state->AsioClients = usage_.asioClients;
    state->KsStreams = usage_.ksStreams;
    state->KsMidiPins = usage_.ksMidiPins;
    state->StreamingUsers = usage_.streamingUsers;
    state->Subscribers = usage_.subscribers;
    for (UsbFunctionDevice* device = NextDevice(nullptr); device != nullptr;
         device = NextDevice(device))
        if (device->StreamingDevice() && device->HardwareInputRouted())
            state->InputMonitoring = 1;
}

void KernelDriver::GetStreamErrorCounters(ZENTOR_STREAM_ERROR_COUNTERS* counters) {
    const KIRQL irql = LockSpin();
    *counters = streamErrors_;
    UnlockSpin(irql);
}
