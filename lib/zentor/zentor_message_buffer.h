// The user-mode unit of the driver's message relay: a 32-byte header and room for the
// largest payload, 544 bytes in all. Only the first payload-length bytes of the payload are
// meaningful.
#pragma once

#include "zentor_message.h"

class ZentorMessage {
public:
    ZentorMessage() { Init(0, 0); }

    // An empty message of the given type and code: every other field and the payload 0.
    void Init(DWORD type, DWORD code);
    // The reply to `request`: type reply, code ZENTOR_MSG_REPLY, the given status, and the
    // request's sequence and routing id; no payload.
    void InitReply(const ZentorMessage& request, DWORD status);
    // ZENTOR_STATUS_INVALID_LENGTH (nothing changes) for more than the payload room.
    DWORD SetPayload(const void* data, DWORD length);
    // Copies the payload and stores its length; ZENTOR_STATUS_INVALID_LENGTH when the
    // caller's buffer is shorter than the payload or the header claims more than the room.
    DWORD GetPayload(void* buffer, DWORD* length) const;

    ZENTOR_MESSAGE_HEADER Header;
    BYTE Payload[ZENTOR_MESSAGE_MAX_PAYLOAD];
};
static_assert(sizeof(ZentorMessage) == ZENTOR_MESSAGE_MAX_SIZE);
static_assert(offsetof(ZentorMessage, Payload) == ZENTOR_MESSAGE_HEADER_SIZE);
