#include "asio/tests/stand_in_service.h"

#include <cstring>

#include "driver/control/tests/asio_client.h"
#include "platform/kernel/faults.h"

namespace asio_test {

using control_test::BringStreamingUp;
using control_test::Call;
using control_test::StreamingCommand;

namespace {

constexpr char16_t kStopEventName[] = u"Global\\QuintaraStandInServiceStop";

// Sets a named event of the stand-in from a program of its own.
void SignalNamed(const StandInService::Starter& start, const char16_t* name) {
    auto program = start(u"standin-signal.exe", [name] {
        HANDLE event = OpenEventW(EVENT_MODIFY_STATE, FALSE, name);
        if (event != nullptr) {
            SetEvent(event);
            CloseHandle(event);
        }
        return 0u;
    });
    if (program)
        program->WaitForExit();
}

} // namespace

ZENTOR_ASIO_CHANNEL_CONFIG StandInChannels(bool dsdPorts, bool pcmOutputs) {
    using control_test::Entry;
    ZENTOR_ASIO_CHANNEL_CONFIG config{};
    const char16_t* inputNames[] = {u"In 1", u"In 2", u"In 3", u"In 4"};
    for (ULONG i = 0; i < 4; ++i)
        config.Inputs[config.InputCount++] =
            Entry(ZENTOR_PORT_TYPE_I2S, i / 2, i % 2, inputNames[i]);
    const char16_t* outputNames[] = {u"Out 1", u"Out 2", u"Out 3", u"Out 4", u"Out 5", u"Out 6"};
    for (ULONG i = 0; i < (pcmOutputs ? 6u : 0u); ++i)
        config.Outputs[config.OutputCount++] =
            Entry(ZENTOR_PORT_TYPE_I2S, i / 2, i % 2, outputNames[i]);
    if (dsdPorts) {
        config.Inputs[config.InputCount++] = Entry(ZENTOR_PORT_TYPE_DSD, 0, 0, u"DSD In");
        config.Outputs[config.OutputCount++] = Entry(ZENTOR_PORT_TYPE_DSD, 0, 0, u"DSD Out");
    }
    return config;
}

StandInService::StandInService(Starter start, ULONGLONG deviceId, StandInOptions options)
    : start_(std::move(start)), deviceId_(deviceId), options_(options) {}

bool StandInService::Start(const Runner& runUntil) {
    process_ = start_(u"standin-svc.exe", [this] { return Body(); });
    return process_ != nullptr && runUntil([this] { return prepared_.load(); }, 10000);
}

void StandInService::Stop() {
    if (!process_)
        return;
    SignalNamed(start_, kStopEventName);
    process_->WaitForExit();
    process_.reset();
}

unsigned StandInService::ChannelReadFailures() const {
    const int fault = channelReadFault_.load();
    return fault < 0 ? 0 : platform::kernel::FaultsProduced(fault);
}

void StandInService::EndChannelReadFailures() {
    const int fault = channelReadFault_.exchange(-1);
    if (fault >= 0)
        platform::kernel::DisarmFault(fault);
}

std::vector<StandInService::Request> StandInService::Requests() const {
    std::lock_guard lock(lock_);
    return requests_;
}

void StandInService::Record(ULONG code, ULONG value, DWORD status) {
    std::lock_guard lock(lock_);
    requests_.push_back({code, value, status});
}

DWORD StandInService::ChangeRate(HANDLE server, ULONG rate) {
    ZENTOR_STREAMING_STATE state{};
    Call(server, ZENTOR_IOCTL_GET_STREAMING_STATE, nullptr, 0, &state, sizeof state);
    if (state.CurrentRate == rate)
        return 0;
    const bool wasRunning = state.State == ZENTOR_STREAMING_STATE_RUNNING;
    StreamingCommand(server, ZENTOR_STREAMING_CMD_STOP);
    StreamingCommand(server, ZENTOR_STREAMING_CMD_UNPREPARE);
    DWORD status = Call(server, ZENTOR_IOCTL_SET_SAMPLE_RATE, &rate, sizeof rate);
    if (const DWORD prepared = StreamingCommand(server, ZENTOR_STREAMING_CMD_PREPARE); status == 0)
        status = prepared;
    if (wasRunning || state.AsioClients > 0)
        if (const DWORD up = BringStreamingUp(server); status == 0)
            status = up;
    return status;
}

DWORD StandInService::Body() {
    HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, kStopEventName);
    HANDLE server = CreateFileW(control_test::kControlPath.c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    HANDLE events[2] = {CreateEventW(nullptr, FALSE, FALSE, nullptr),
                        CreateEventW(nullptr, FALSE, FALSE, nullptr)};
    EXPECT_EQ(control_test::Register(server, ZENTOR_CLIENT_SERVER), 0u);
    EXPECT_EQ(control_test::SetEvents(server, events[0], events[1]), 0u);
    EXPECT_EQ(Call(server, ZENTOR_IOCTL_OPEN_DEVICE, &deviceId_, 8), 0u);
    const ZENTOR_ASIO_CHANNEL_CONFIG channels =
        StandInChannels(options_.dsdPorts, options_.pcmOutputs);
    EXPECT_EQ(Call(server, ZENTOR_IOCTL_SET_ASIO_CHANNELS, &channels, sizeof channels), 0u);
    ULONG rate = options_.rate;
    EXPECT_EQ(Call(server, ZENTOR_IOCTL_SET_SAMPLE_RATE, &rate, sizeof rate), 0u);
    const ZENTOR_BUFFER_SIZE_SETTING size{options_.bufferIndex, 1, 0};
    EXPECT_EQ(Call(server, ZENTOR_IOCTL_SET_BUFFER_SIZE, &size, sizeof size), 0u);
    EXPECT_EQ(StreamingCommand(server, ZENTOR_STREAMING_CMD_PREPARE), 0u);
    prepared_.store(true);

    const HANDLE waits[3] = {events[0], events[1], stop};
    for (;;) {
        const DWORD woken = WaitForMultipleObjects(3, waits, FALSE, INFINITE);
        if (woken == WAIT_OBJECT_0 + 1) {
            for (ULONG code : control_test::Drain(server, true)) {
                if (code == ZENTOR_MSG_STREAMING_REQUIRED)
                    BringStreamingUp(server);
                if (code == ZENTOR_MSG_STREAMING_RELEASED) {
                    // Streaming stops when nothing uses it any more.
                    ZENTOR_STREAMING_STATE state{};
                    Call(server, ZENTOR_IOCTL_GET_STREAMING_STATE, nullptr, 0, &state,
                         sizeof state);
                    if (state.AsioClients == 0 && state.KsStreams == 0)
                        StreamingCommand(server, ZENTOR_STREAMING_CMD_STOP);
                }
            }
        } else if (woken == WAIT_OBJECT_0) {
            for (;;) {
                const control_test::Read request = control_test::ReadQueue(server, false);
                if (request.error != 0)
                    break;
                if (request.header.Type != ZENTOR_MSG_TYPE_REQUEST)
                    continue;
                ULONG value = 0;
                std::memcpy(&value, request.payload.data(),
                            std::min<size_t>(request.payload.size(), sizeof value));
                DWORD status = ZENTOR_STATUS_INVALID_COMMAND;
                bool rateChanged = false;
                if (request.header.Code == ZENTOR_MSG_SET_SAMPLE_RATE) {
                    ZENTOR_STREAMING_STATE state{};
                    Call(server, ZENTOR_IOCTL_GET_STREAMING_STATE, nullptr, 0, &state,
                         sizeof state);
                    status = options_.refuseRates != 0 ? options_.refuseRates
                                                       : ChangeRate(server, value);
                    rateChanged = status == 0 && state.CurrentRate != value;
                } else if (request.header.Code == ZENTOR_MSG_SET_DSD_MODE) {
                    value &= 0xFF;
                    status = options_.refuseDsdMode;
                }
                Record(request.header.Code, value, status);
                if (options_.replyDelayMs != 0)
                    Sleep(options_.replyDelayMs);
                const bool failChannelRead = rateChanged && options_.failChannelReadAfterRate;
                if (failChannelRead) {
                    // Every notification of the change has been read meanwhile. From the third
                    // system buffer on (after this reply's and the requester's read of it) every
                    // request fails until the test ends it: the requester's read of the rate
                    // information and of the channel ids among them.
                    Sleep(100);
                    channelReadFault_ = platform::kernel::ArmFault(
                        {platform::kernel::FaultSite::PoolAllocation, "SyBf", 2, 0});
                }
                control_test::Write(server,
                                    control_test::Message(ZENTOR_MSG_TYPE_REPLY, ZENTOR_MSG_REPLY,
                                                          request.header.Sequence,
                                                          request.header.RoutingId, {}, status));
                if (failChannelRead)
                    Sleep(50); // the requester reads its reply before this program reads again
                if (rateChanged && !failChannelRead) {
                    control_test::Write(server,
                                        control_test::Message(ZENTOR_MSG_TYPE_NOTIFICATION,
                                                              ZENTOR_MSG_STREAMING_CONFIG_CHANGED));
                    if (options_.rateChangedDelayMs != 0)
                        Sleep(options_.rateChangedDelayMs);
                    control_test::Write(server,
                                        control_test::Message(ZENTOR_MSG_TYPE_NOTIFICATION,
                                                              ZENTOR_MSG_SAMPLE_RATE_CHANGED));
                }
            }
        } else {
            break;
        }
    }
    StreamingCommand(server, ZENTOR_STREAMING_CMD_STOP);
    StreamingCommand(server, ZENTOR_STREAMING_CMD_UNPREPARE);
    StreamingCommand(server, ZENTOR_STREAMING_CMD_RESET);
    CloseHandle(server);
    for (HANDLE handle : {events[0], events[1], stop})
        CloseHandle(handle);
    return 0;
}

} // namespace asio_test
