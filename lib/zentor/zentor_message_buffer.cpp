#include "lib/zentor/zentor_message_buffer.h"

#include <cstring>

#include "zentor_status.h"

void ZentorMessage::Init(DWORD type, DWORD code) {
    Header = {};
    std::memset(Payload, 0, sizeof Payload);
    Header.HeaderSize = ZENTOR_MESSAGE_HEADER_SIZE;
    Header.Type = type;
    Header.Code = code;
}

void ZentorMessage::InitReply(const ZentorMessage& request, DWORD status) {
    const DWORD sequence = request.Header.Sequence;
    const ULONGLONG routingId = request.Header.RoutingId;
    Init(ZENTOR_MSG_TYPE_REPLY, ZENTOR_MSG_REPLY);
    Header.Sequence = sequence;
    Header.RoutingId = routingId;
    Header.Status = status;
}

DWORD ZentorMessage::SetPayload(const void* data, DWORD length) {
    if (length > ZENTOR_MESSAGE_MAX_PAYLOAD)
        return ZENTOR_STATUS_INVALID_LENGTH;
    if (length != 0)
        std::memcpy(Payload, data, length);
    Header.PayloadLength = length;
    return 0;
}

DWORD ZentorMessage::GetPayload(void* buffer, DWORD* length) const {
    const DWORD payload = Header.PayloadLength;
    if (payload > ZENTOR_MESSAGE_MAX_PAYLOAD || *length < payload)
        return ZENTOR_STATUS_INVALID_LENGTH;
    if (payload != 0)
        std::memcpy(buffer, Payload, payload);
    *length = payload;
    return 0;
}
