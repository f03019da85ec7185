// A small stand-in for the control service inside a program of the machine, doing for the
// ASIO driver what the service does: it takes the server role, loads an ASIO channel
// configuration on the first device, prepares streaming, starts it on 3003, answers the rate
// request 1001 (stop, new rate, prepare, start again, then 3010 and 3011) and the DSD-mode
// request 1004, stops streaming on 3004 when nothing uses it, until it is stopped.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "driver/control/tests/control_machine.h"

namespace asio_test {

struct StandInOptions {
    ULONG rate = 48000;
    ULONG bufferIndex = 0;  // 1 ms transfers
    bool dsdPorts = true;   // DSD entries in the channel configuration
    bool pcmOutputs = true; // I2S output entries in the channel configuration
    // Refuse every rate request with this status (0: serve them).
    DWORD refuseRates = 0;
    DWORD refuseDsdMode = 0;
    // Time taken before each reply (a busy service).
    DWORD replyDelayMs = 0;
    // Time between the 3010 and the 3011 of a rate change.
    DWORD rateChangedDelayMs = 0;
    // After a rate change the requester's reads of the rate information and the channel ids
    // fail (the system buffers of requests cannot be had from then on, until
    // EndChannelReadFailures), and no 3010 or 3011 follows the reply.
    bool failChannelReadAfterRate = false;
};

// The channel configuration: inputs I2S 0 and 1 (left, right), outputs I2S 0-2 (left,
// right), and with DSD ports DSD input 0 and DSD output 0 (channels only at DSD rates).
ZENTOR_ASIO_CHANNEL_CONFIG StandInChannels(bool dsdPorts, bool pcmOutputs = true);

class StandInService {
public:
    // Starts a program of the machine under a name, with a body.
    using Starter = std::function<std::shared_ptr<control_test::Process>(const std::u16string&,
                                                                         std::function<DWORD()>)>;
    // Runs the machine until the condition holds or the time (ms) is over.
    using Runner = std::function<bool(const std::function<bool()>&, LONGLONG)>;

    StandInService(Starter start, ULONGLONG deviceId, StandInOptions options);
    ~StandInService() { Stop(); }
    // Starts the program; true once it has prepared streaming.
    bool Start(const Runner& runUntil);
    // Stops streaming and ends the program.
    void Stop();

    // Requests answered so far: code and argument.
    struct Request {
        ULONG code;
        ULONG value;
        DWORD status;
    };
    std::vector<Request> Requests() const;
    // The requests that failed as `failChannelReadAfterRate` asks, and the end of the failures.
    unsigned ChannelReadFailures() const;
    void EndChannelReadFailures();

private:
    DWORD Body();
    DWORD ChangeRate(HANDLE server, ULONG rate);
    void Record(ULONG code, ULONG value, DWORD status);

    Starter start_;
    ULONGLONG deviceId_;
    StandInOptions options_;
    std::shared_ptr<control_test::Process> process_;
    std::atomic<bool> prepared_{false};
    std::atomic<int> channelReadFault_{-1};
    mutable std::mutex lock_;
    std::vector<Request> requests_;
};

} // namespace asio_test
