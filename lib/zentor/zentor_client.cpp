#include "lib/zentor/zentor_client.h"

#include "zentor_status.h"

DWORD ZentorClient::Transact(ZentorMessage* request, ZentorMessage* reply, DWORD timeoutMs) {
    WnCriticalSectionLock lock(Lock());
    if (++sequence_ == 0)
        ++sequence_;
    request->Header.Sequence = sequence_;
    DWORD result = WriteMessage(*request);
    if (result != 0)
        return result;
    for (;;) {
        const DWORD wait = WaitForSingleObject(EventA(), timeoutMs);
        if (wait == WAIT_TIMEOUT)
            return ZENTOR_STATUS_TIMEOUT;
        if (wait != WAIT_OBJECT_0)
            return ZENTOR_STATUS_FAILED;
        // One signal of the auto-reset event may stand for several queued messages, so the
        // queue is read until it is empty before the next wait.
        for (;;) {
            result = ReadMessage(reply);
            if (result == ZENTOR_STATUS_NO_MORE_ITEMS)
                break;
            if (result != 0)
                return result;
            if (reply->Header.Type == ZENTOR_MSG_TYPE_REPLY &&
                reply->Header.Sequence == request->Header.Sequence)
                return 0;
        }
    }
}

DWORD ZentorClient::SimpleRequest(DWORD code, const void* payload, DWORD length, DWORD timeoutMs) {
    ZentorMessage request;
    request.Init(ZENTOR_MSG_TYPE_REQUEST, code);
    DWORD result = request.SetPayload(payload, length);
    if (result != 0)
        return result;
    ZentorMessage reply;
    reply.Init(0, 0);
    result = Transact(&request, &reply, timeoutMs);
    if (result != 0)
        return result;
    return reply.Header.Code == ZENTOR_MSG_REPLY ? reply.Header.Status
                                                 : ZENTOR_STATUS_UNEXPECTED_MSG_CODE;
}

DWORD ZentorClient::SetSampleRate(DWORD rate, DWORD timeoutMs) {
    return SimpleRequest(ZENTOR_MSG_SET_SAMPLE_RATE, &rate, sizeof rate, timeoutMs);
}

DWORD ZentorClient::SetDsdMode(bool dsd, DWORD timeoutMs) {
    const BYTE flag = dsd ? 1 : 0;
    return SimpleRequest(ZENTOR_MSG_SET_DSD_MODE, &flag, sizeof flag, timeoutMs);
}
