#include "service/zentor_server.h"

#include <cstring>

#include "zentor.h"

namespace {

// Commands a start or stop may issue before the state must have settled; more means the
// driver keeps answering with a state the commands do not change.
constexpr int kMaxTransitions = 16;

constexpr DWORD kDown = ZENTOR_STREAMING_STATE_DOWN;
constexpr DWORD kReady = ZENTOR_STREAMING_STATE_READY;
constexpr DWORD kPrepared = ZENTOR_STREAMING_STATE_PREPARED;
constexpr DWORD kRunning = ZENTOR_STREAMING_STATE_RUNNING;
constexpr DWORD kError = ZENTOR_STREAMING_STATE_ERROR;
constexpr DWORD kUnsupported = ZENTOR_STREAMING_STATE_UNSUPPORTED;

} // namespace

ZentorDevice* ZentorServer::CreateDevice() {
    return new ZentorDeviceCtrl();
}

DWORD ZentorServer::OpenAsServer() {
    if (IsOpen())
        return 0;
    if (const DWORD result = Open(GetInterfaceGuidString(), true, true))
        return result;
    if (const DWORD result = RegisterClient(ZENTOR_CLIENT_SERVER)) {
        Close();
        return result;
    }
    return 0;
}

DWORD ZentorServer::Run(HANDLE stopEvent, HANDLE arrivalEvent) {
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
    bool changed = false;
    const DWORD opened = OpenAsServer();
    if (opened == ZENTOR_STATUS_ALREADY_DONE)
        return 0;
    if (opened == 0) {
        RefreshDevices(&changed);
        OnDeviceListChanged();
    }
    for (;;) {
        HANDLE handles[4] = {stopEvent, arrivalEvent, EventA(), EventB()};
        const DWORD count = IsOpen() ? 4 : 2;
        const DWORD wait = WaitForMultipleObjectsEx(count, handles, FALSE, INFINITE, TRUE);
        if (wait == WAIT_FAILED)
            return GetLastError() != 0 ? GetLastError() : ERROR_INVALID_HANDLE;
        if (wait == WAIT_OBJECT_0 + 1) {
            if (!IsOpen())
                OpenAsServer();
            if (IsOpen() && RefreshDevices(&changed) == 0 && changed)
                OnDeviceListChanged();
        } else if (wait == WAIT_OBJECT_0 + 2) {
            ProcessRequests();
        } else if (wait == WAIT_OBJECT_0 + 3) {
            ProcessNotifications();
        } else if (wait != WAIT_IO_COMPLETION) {
            break;
        }
        if (close_) {
            close_ = false;
            Close();
        }
    }
    if (close_) {
        close_ = false;
        Close();
    }
    return 0;
}

void ZentorServer::OnDeviceListChanged() {
    // A device that came before the connection was closed keeps it open.
    close_ = Devices().Count() == 0;
    if (!close_)
        StartStreaming();
    WriteNotification(ZENTOR_MSG_STREAMING_CONFIG_CHANGED);
    WriteNotification(ZENTOR_MSG_DEVICE_LIST_CHANGED);
}

void ZentorServer::OnDeviceRemoved() {
    bool changed = false;
    RefreshDevices(&changed);
    OnDeviceListChanged();
}

DWORD ZentorServer::SendStreamingCommand(DWORD command, DWORD argument) {
    const ZENTOR_STREAMING_COMMAND record{command, argument};
    return IoControl(ZENTOR_IOCTL_STREAMING_COMMAND, &record, sizeof record, nullptr, 0);
}

DWORD ZentorServer::SetDeviceSampleRate(DWORD rate) {
    return IoControl(ZENTOR_IOCTL_SET_SAMPLE_RATE, &rate, sizeof rate, nullptr, 0);
}

DWORD ZentorServer::SetIdleSampleRate(DWORD rate) {
    return IoControl(ZENTOR_IOCTL_SET_IDLE_SAMPLE_RATE, &rate, sizeof rate, nullptr, 0);
}

bool ZentorServer::IsStreamingInUse(const ZENTOR_STREAMING_STATE& state) {
    return state.AsioClients != 0 || state.KsStreams != 0 || state.StreamingUsers != 0 ||
           state.InputMonitoring != 0;
}

bool ZentorServer::SoundDevicesInUse(const ZENTOR_STREAMING_STATE& state) {
    return state.KsStreams != 0 || state.KsMidiPins != 0;
}

DWORD ZentorServer::ReadFixedPayload(const ZentorMessage& message, void* payload, DWORD size) {
    const DWORD length = message.Header.PayloadLength;
    if (length < size)
        return ZENTOR_STATUS_INVALID_MSG_SIZE;
    if (length > size || length > ZENTOR_MESSAGE_MAX_PAYLOAD)
        return ZENTOR_STATUS_INVALID_LENGTH;
    std::memcpy(payload, message.Payload, size);
    return 0;
}

ZentorDeviceCtrl* ZentorServer::DeviceCtrlById(ULONGLONG deviceId) const {
    return dynamic_cast<ZentorDeviceCtrl*>(
        const_cast<ZentorServer*>(this)->Devices().FindById(deviceId));
}

DWORD ZentorServer::BeforeTransition(DWORD from, DWORD to, DWORD rate) {
    for (DWORD i = 0; i < Devices().Count(); ++i)
        if (auto* device = dynamic_cast<ZentorDeviceCtrl*>(Devices().GetAt(i)))
            if (const DWORD veto = device->BeforeTransition(from, to, rate))
                return veto;
    return 0;
}

void ZentorServer::AfterTransition(DWORD from, DWORD to, DWORD rate) {
    for (DWORD i = 0; i < Devices().Count(); ++i)
        if (auto* device = dynamic_cast<ZentorDeviceCtrl*>(Devices().GetAt(i)))
            device->AfterTransition(from, to, rate);
}

void ZentorServer::TransitionFailed(DWORD from, DWORD to, DWORD failure) {
    for (DWORD i = 0; i < Devices().Count(); ++i)
        if (auto* device = dynamic_cast<ZentorDeviceCtrl*>(Devices().GetAt(i)))
            device->TransitionFailed(from, to, failure);
}

DWORD ZentorServer::Transition(DWORD from, DWORD to, DWORD rate, DWORD command, bool vetoes) {
    const DWORD veto = BeforeTransition(from, to, rate);
    if (vetoes && veto != 0)
        return veto;
    if (const DWORD result = SendStreamingCommand(command)) {
        TransitionFailed(from, to, result);
        return result;
    }
    AfterTransition(from, to, rate);
    return 0;
}

DWORD ZentorServer::StartStreaming() {
    for (int step = 0; step < kMaxTransitions; ++step) {
        ZENTOR_STREAMING_STATE state{};
        if (const DWORD result = GetStreamingState(&state))
            return result;
        const DWORD rate = state.CurrentRate;
        DWORD result = 0;
        switch (state.State) {
        case kDown:
            result = Transition(kDown, kReady, rate, ZENTOR_STREAMING_CMD_PREPARE, true);
            break;
        case kReady:
            if (!IsStreamingInUse(state))
                return 0;
            result = Transition(kReady, kPrepared, rate, ZENTOR_STREAMING_CMD_START, true);
            break;
        case kPrepared:
            result = Transition(kPrepared, kRunning, rate, ZENTOR_STREAMING_CMD_RUN, true);
            break;
        case kRunning:
            return 0;
        case kError:
        case kUnsupported:
            result = SendStreamingCommand(ZENTOR_STREAMING_CMD_RESET);
            break;
        default:
            return ZENTOR_STATUS_INVALID_STATE;
        }
        if (result != 0)
            return result;
    }
    return ZENTOR_STATUS_INVALID_STATE;
}

DWORD ZentorServer::StopStreaming() {
    for (int step = 0; step < kMaxTransitions; ++step) {
        ZENTOR_STREAMING_STATE state{};
        if (const DWORD result = GetStreamingState(&state))
            return result;
        const DWORD rate = state.CurrentRate;
        DWORD result = 0;
        switch (state.State) {
        case kDown:
            return 0;
        case kReady:
            result = Transition(kReady, kDown, rate, ZENTOR_STREAMING_CMD_UNPREPARE, false);
            break;
        case kPrepared:
        case kRunning:
            result = Transition(state.State, kReady, rate, ZENTOR_STREAMING_CMD_STOP, false);
            break;
        case kError:
        case kUnsupported:
            result = SendStreamingCommand(ZENTOR_STREAMING_CMD_RESET);
            break;
        default:
            return ZENTOR_STATUS_INVALID_STATE;
        }
        if (result != 0)
            return result;
    }
    return ZENTOR_STATUS_INVALID_STATE;
}

DWORD ZentorServer::StopStreamingIfIdle() {
    ZENTOR_STREAMING_STATE state{};
    if (const DWORD result = GetStreamingState(&state))
        return result;
    if ((state.State != kPrepared && state.State != kRunning) || IsStreamingInUse(state))
        return 0;
    return Transition(state.State, kReady, state.CurrentRate, ZENTOR_STREAMING_CMD_STOP, false);
}

void ZentorServer::ProcessRequests() {
    ZentorMessage request;
    while (ReadMessage(&request) == 0) {
        if (request.Header.Type != ZENTOR_MSG_TYPE_REQUEST)
            continue;
        ZentorMessage reply;
        reply.InitReply(request, ZENTOR_STATUS_INVALID_COMMAND);
        const DWORD status = OnRequest(request, &reply);
        if (status == ZENTOR_STATUS_PENDING)
            continue;
        reply.Header.Status = status;
        WriteMessage(reply); // a requester that has gone loses its reply
    }
}

DWORD ZentorServer::OnRequest(const ZentorMessage& request, ZentorMessage* reply) {
    switch (request.Header.Code) {
    case ZENTOR_MSG_SET_SAMPLE_RATE: {
        DWORD rate = 0;
        if (const DWORD result = ReadFixedPayload(request, &rate, sizeof rate))
            return result;
        return OnSetSampleRate(rate);
    }
    case ZENTOR_MSG_SET_BUFFER_SIZE: {
        ZENTOR_BUFFER_SIZE_SETTING setting{};
        if (const DWORD result = ReadFixedPayload(request, &setting, sizeof setting))
            return result;
        return OnSetBufferSize(setting);
    }
    case ZENTOR_MSG_SET_STREAMING_MODE: {
        ZENTOR_STREAMING_MODE_SETTING setting{};
        if (const DWORD result = ReadFixedPayload(request, &setting, sizeof setting))
            return result;
        return OnSetStreamingMode(setting);
    }
    default:
        return OnProductRequest(request, reply);
    }
}

DWORD ZentorServer::OnProductRequest(const ZentorMessage&, ZentorMessage*) {
    return ZENTOR_STATUS_INVALID_COMMAND;
}

template <typename Apply>
DWORD ZentorServer::ChangeStreamingSetting(Apply apply, bool rateChanged) {
    if (const DWORD stopped = StopStreaming()) {
        WriteNotification(ZENTOR_MSG_STREAMING_CONFIG_CHANGED);
        return stopped;
    }
    DWORD result = apply();
    const DWORD started = StartStreaming();
    if (result == 0)
        result = started;
    WriteNotification(ZENTOR_MSG_STREAMING_CONFIG_CHANGED);
    if (rateChanged)
        WriteNotification(ZENTOR_MSG_SAMPLE_RATE_CHANGED);
    return result;
}

DWORD ZentorServer::OnSetSampleRate(DWORD rate) {
    ZENTOR_STREAMING_STATE state{};
    if (const DWORD result = GetStreamingState(&state))
        return result;
    if (rate == state.CurrentRate)
        return 0;
    // A rate the driver does not offer is refused before the stream is touched.
    ZENTOR_SAMPLE_RATES rates{};
    if (const DWORD result = GetSampleRates(&rates))
        return result;
    bool offered = false;
    for (DWORD i = 0; i < rates.Count && i < 10; ++i)
        offered = offered || rates.Rates[i] == rate;
    if (!offered)
        return ZENTOR_STATUS_INVALID_SAMPLE_RATE;
    if (SoundDevicesInUse(state))
        return ZENTOR_STATUS_SOUND_DEVICE_IN_USE;
    SetIdleSampleRate(rate);
    return ChangeStreamingSetting([&] { return SetDeviceSampleRate(rate); }, true);
}

DWORD ZentorServer::OnSetBufferSize(const ZENTOR_BUFFER_SIZE_SETTING& setting) {
    if (setting.BufferIndex > 5 || setting.AsioMode > 3)
        return ZENTOR_STATUS_INVALID_PARAMETER;
    ZENTOR_STREAMING_STATE state{};
    if (const DWORD result = GetStreamingState(&state))
        return result;
    if (SoundDevicesInUse(state))
        return ZENTOR_STATUS_SOUND_DEVICE_IN_USE;
    return ChangeStreamingSetting(
        [&] {
            return IoControl(ZENTOR_IOCTL_SET_BUFFER_SIZE, &setting, sizeof setting, nullptr, 0);
        },
        false);
}

DWORD ZentorServer::OnSetStreamingMode(const ZENTOR_STREAMING_MODE_SETTING& setting) {
    if (setting.Mode > ZENTOR_STREAMING_MODE_ALL)
        return ZENTOR_STATUS_INVALID_PARAMETER;
    ZENTOR_STREAMING_STATE state{};
    if (const DWORD result = GetStreamingState(&state))
        return result;
    if (SoundDevicesInUse(state))
        return ZENTOR_STATUS_SOUND_DEVICE_IN_USE;
    return ChangeStreamingSetting(
        [&] {
            return IoControl(ZENTOR_IOCTL_SET_STREAMING_MODE, &setting, sizeof setting, nullptr, 0);
        },
        false);
}

void ZentorServer::ProcessNotifications() {
    ZentorMessage message;
    while (ReadNotification(&message) == 0)
        if (message.Header.Type == ZENTOR_MSG_TYPE_NOTIFICATION)
            OnNotification(message);
}

void ZentorServer::OnNotification(const ZentorMessage& message) {
    switch (message.Header.Code) {
    case ZENTOR_MSG_STREAMING_REQUIRED:
        OnStreamingRequired();
        return;
    case ZENTOR_MSG_STREAMING_RELEASED:
        OnStreamingReleased();
        return;
    case ZENTOR_MSG_DEVICE_REMOVED:
        OnDeviceRemoved();
        return;
    case ZENTOR_MSG_DEVICE_STARTED:
        OnDeviceStarted();
        return;
    case ZENTOR_MSG_INPUT_MONITORING_ON:
    case ZENTOR_MSG_INPUT_MONITORING_OFF: {
        ULONGLONG id = 0;
        if (ReadFixedPayload(message, &id, sizeof id) != 0)
            return;
        if (message.Header.Code == ZENTOR_MSG_INPUT_MONITORING_ON)
            OnInputMonitoringOn();
        else
            OnInputMonitoringOff();
        return;
    }
    case ZENTOR_MSG_SUBSCRIBER_ADDED:
        OnSubscriberAdded();
        return;
    case ZENTOR_MSG_SUBSCRIBER_REMOVED:
        return;
    case ZENTOR_MSG_MIXER_OUTPUTS_CHANGED: {
        ULONGLONG id = 0;
        if (ReadFixedPayload(message, &id, sizeof id) != 0)
            return;
        if (ZentorDeviceCtrl* device = DeviceCtrlById(id))
            device->OnMixerOutputsChanged();
        return;
    }
    case ZENTOR_MSG_SOUND_DEVICE_VOLUME_CHANGED: {
        struct {
            ULONGLONG id;
            ULONG direction;
            ULONG endpointId;
        } volume{};
        static_assert(sizeof volume == 16);
        if (ReadFixedPayload(message, &volume, sizeof volume) != 0)
            return;
        ZentorDeviceCtrl* device = DeviceCtrlById(volume.id);
        if (device == nullptr)
            return;
        if (volume.direction == ZENTOR_SOUND_DEVICE_CAPTURE)
            device->OnCaptureVolumeChanged(volume.endpointId);
        else if (volume.direction == ZENTOR_SOUND_DEVICE_RENDER)
            device->OnRenderVolumeChanged(volume.endpointId);
        return;
    }
    case ZENTOR_MSG_CUSTOM_EVENT: {
        BYTE value = 0;
        if (ReadFixedPayload(message, &value, sizeof value) != 0)
            return;
        for (DWORD i = 0; i < Devices().Count(); ++i)
            if (auto* device = dynamic_cast<ZentorDeviceCtrl*>(Devices().GetAt(i)))
                device->OnCustomEvent(value);
        return;
    }
    default:
        OnOtherNotification(message);
        return;
    }
}
