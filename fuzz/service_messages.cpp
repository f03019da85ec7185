// The device control service's reading of what other processes and the driver send it: a
// program plays the control panel, the ASIO driver and the driver's notices, writing requests
// (rate, buffer size, streaming mode, DSD mode, the product requests and any code) and
// notifications (every code the server reads and any other) with payloads of any length and
// contents through the driver's relay to the service's real server object, which runs as a
// program of the machine. Each step:
//   [kind and code pick, payload length pick, device id pick, payload...]
// Every request the relay takes is answered with its own sequence, a reply code the service
// uses, a payload that fits that code and a status of the system's kinds; the service is
// still serving once the input is done.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz/support/fuzz_input.h"
#include "fuzz/support/fuzz_machine.h"
#include "lib/zentor/zentor_client.h"
#include "service/qx_quintara_server.h"
#include "zentor.h"

namespace {

constexpr ULONG kRequests[] = {ZENTOR_MSG_SET_SAMPLE_RATE,
                               ZENTOR_MSG_SET_BUFFER_SIZE,
                               ZENTOR_MSG_SET_STREAMING_MODE,
                               ZENTOR_MSG_SET_DSD_MODE,
                               QUINTARA_MSG_SET_SOUND_DEVICE_CONFIG,
                               QUINTARA_MSG_GET_SOUND_DEVICE_CONFIG,
                               QUINTARA_MSG_SET_GPIO,
                               QUINTARA_MSG_GET_GPIO,
                               QUINTARA_MSG_SET_MASTER_VOLUME,
                               QUINTARA_MSG_GET_MASTER_VOLUME,
                               QUINTARA_MSG_SAVE_SETTINGS,
                               12001};

constexpr ULONG kNotifications[] = {
    ZENTOR_MSG_STREAMING_REQUIRED,    ZENTOR_MSG_STREAMING_RELEASED,
    ZENTOR_MSG_DEVICE_REMOVED,        ZENTOR_MSG_DEVICE_STARTED,
    ZENTOR_MSG_INPUT_MONITORING_ON,   ZENTOR_MSG_INPUT_MONITORING_OFF,
    ZENTOR_MSG_SUBSCRIBER_ADDED,      ZENTOR_MSG_SUBSCRIBER_REMOVED,
    ZENTOR_MSG_MIXER_OUTPUTS_CHANGED, ZENTOR_MSG_SOUND_DEVICE_VOLUME_CHANGED,
    ZENTOR_MSG_CUSTOM_EVENT,          ZENTOR_MSG_STREAMING_CONFIG_CHANGED};

// Payload lengths the service's checks turn on; the last pick is any length.
constexpr DWORD kLengths[] = {0, 1, 4, 8, 12, 15, 16, 17};

// The service's server object, run by a program of the machine until the process ends.
struct Service {
    std::shared_ptr<platform::win32::Process> process;
    std::atomic<bool> stop{false};
    std::atomic<bool> serving{false};
};

Service& TheService() {
    static Service service;
    return service;
}

DWORD Serve() {
    Service& service = TheService();
    HANDLE stop = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    HANDLE arrival = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    // The process's end sets the stop event from a thread of the program.
    HANDLE watcher = CreateThread(
        nullptr, 0,
        [](LPVOID event) -> DWORD {
            while (!TheService().stop)
                Sleep(20);
            SetEvent(static_cast<HANDLE>(event));
            return 0;
        },
        stop, 0, nullptr);
    {
        std::unique_ptr<ZentorServer> server = QXQuintaraServer::Create();
        service.serving = true;
        server->Run(stop, arrival);
        service.serving = false;
    }
    WaitForSingleObject(watcher, INFINITE);
    CloseHandle(watcher);
    CloseHandle(stop);
    CloseHandle(arrival);
    return 0;
}

void StartService(fuzz::FuzzMachine& fm) {
    Service& service = TheService();
    platform::win32::Image image;
    image.path = u"C:\\Fuzz\\qxsvc-server.exe";
    fm.M().RegisterProgramImage(image);
    if (fm.M().Win32().StartProcess(platform::win32::ProcessStart{u"qxsvc-server.exe", {}, Serve},
                                    &service.process) != 0)
        std::abort();
    // The service opens the driver as its server and prepares streaming.
    fm.M().RunFor(500);
    std::atexit([] {
        Service& service = TheService();
        service.stop = true;
        if (service.process)
            service.process->WaitForExit();
    });
}

// A broken promise: says which, then stops the target.
[[noreturn]] void Broken(const char* what) {
    std::fprintf(stderr, "service_messages: %s\n", what);
    __builtin_trap();
}

bool KnownStatus(DWORD status) {
    return status == 0 || status < 0x10000 || (status >= 0xE0000001 && status <= 0xE0000100) ||
           (status & 0xFFFFFF00) == 0xE1000000;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::FuzzMachine& fm = fuzz::FuzzMachine::Get();
    static const bool started = (StartService(fm), true);
    (void)started;
    fm.Run([&] {
        fuzz::Input input(data, size);
        ZentorClient client;
        bool changed = false;
        if (client.Open(ZENTOR_INTERFACE_GUID_STRING, true, false) != 0)
            return DWORD{0};
        client.RefreshDevices(&changed);
        const ULONGLONG deviceId =
            client.Devices().Count() > 0 ? client.Devices().GetAt(0)->DeviceId() : 0;
        for (int step = 0; step < 8 && !input.Empty(); ++step) {
            const std::uint8_t pick = input.U8();
            const bool request = (pick & 0x80) == 0;
            const std::uint8_t which = input.U8();
            ULONG code = 0;
            if (which >= 240)
                code = input.U32();
            else
                code = request ? kRequests[which % std::size(kRequests)]
                               : kNotifications[which % std::size(kNotifications)];
            const std::uint8_t lengthPick = input.U8();
            DWORD length = lengthPick % (std::size(kLengths) + 1) < std::size(kLengths)
                               ? kLengths[lengthPick % (std::size(kLengths) + 1)]
                               : input.U16() % (ZENTOR_MESSAGE_MAX_PAYLOAD + 1);
            std::vector<std::uint8_t> payload = input.Padded(length);
            // Most payloads name the listed device, as the panel's requests and the driver's
            // notices do.
            if (input.U8() < 200 && payload.size() >= 8)
                std::memcpy(payload.data(), &deviceId, 8);

            ZentorMessage message;
            message.Init(request ? ZENTOR_MSG_TYPE_REQUEST : ZENTOR_MSG_TYPE_NOTIFICATION, code);
            if (message.SetPayload(payload.data(), length) != 0)
                Broken("the length is within the room");
            if (!request) {
                client.WriteMessage(message);
                continue;
            }
            ZentorMessage reply;
            if (client.Transact(&message, &reply, kZentorReplyTimeoutMs) != 0)
                Broken("a request the relay took was not answered");
            const DWORD replyCode = reply.Header.Code;
            const DWORD replyLength = reply.Header.PayloadLength;
            if (replyCode == ZENTOR_MSG_REPLY) {
                if (replyLength != 0 || !KnownStatus(reply.Header.Status))
                    Broken("a status reply carries nothing but its status");
            } else if (replyCode >= 12001 && replyCode <= 12003) {
                QUINTARA_DEVICE_REQUEST answer{};
                if (reply.Header.Status != 0 || replyLength != sizeof answer)
                    Broken("a data reply is the 16-byte record with status 0");
                std::memcpy(&answer, reply.Payload, sizeof answer);
                QUINTARA_DEVICE_REQUEST asked{};
                std::memcpy(&asked, payload.data(), sizeof asked);
                // 11002 -> 12001, 11004 -> 12002, 11006 -> 12003.
                if (code < 11002 || replyCode != 12000 + (code - 11000) / 2 ||
                    length != sizeof asked ||
                    (replyCode != 12003 && answer.DeviceId != asked.DeviceId))
                    Broken("answers only a well-formed read of that kind");
            } else {
                Broken("no other reply code");
            }
        }
        return DWORD{0};
    });
    // The notices are read and the service goes on serving.
    fm.M().RunFor(50);
    if (!TheService().serving)
        Broken("the service stopped serving");
    return 0;
}
