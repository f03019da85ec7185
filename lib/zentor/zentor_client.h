// The requester side of the driver's message relay: a request goes through the driver to
// the service, and the caller waits on event A for the reply with the same sequence number.
#pragma once

#include "lib/zentor/zentor_driver.h"

// The time-out every caller of the system allows per wait for a reply.
inline constexpr DWORD kZentorReplyTimeoutMs = 30000;

class ZentorClient : public ZentorDriver {
public:
    ZentorClient() = default;
    ~ZentorClient() override = default;

    // Numbers and sends `request`, then waits for its reply (at most `timeoutMs` per wait)
    // and leaves it in `reply`. Requests found in queue A and replies of other sequences
    // (left behind by an earlier transaction that gave up) are dropped. The whole exchange
    // holds the object's lock.
    DWORD Transact(ZentorMessage* request, ZentorMessage* reply, DWORD timeoutMs);

    // Request ZENTOR_MSG_SET_SAMPLE_RATE / ZENTOR_MSG_SET_DSD_MODE: the reply's status, or
    // ZENTOR_STATUS_UNEXPECTED_MSG_CODE for a reply that is not ZENTOR_MSG_REPLY.
    DWORD SetSampleRate(DWORD rate, DWORD timeoutMs);
    DWORD SetDsdMode(bool dsd, DWORD timeoutMs);

protected:
    DWORD Sequence() const { return sequence_; }
    void SetSequence(DWORD sequence) { sequence_ = sequence; }

private:
    DWORD SimpleRequest(DWORD code, const void* payload, DWORD length, DWORD timeoutMs);

    DWORD sequence_ = 0;
};
