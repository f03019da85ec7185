// A wave stream of the KS audio driver on one sound device. Opened, it belongs to the sound
// device and holds its ports open for KS; attached, it is in the sound device's attached
// table, where the ports' capture and playback reach its KsStreamLink, and the link takes the
// KS audio driver's buffers one at a time through the stream (each goes back exactly once:
// done when filled or played, returned unfinished at a detach).
#pragma once

#include "driver/core/list_link.h"
#include "driver/core/pool.h"
#include "driver/stream/ks_client.h"
#include "driver/stream/ks_stream_link.h"

struct SoundDevice;

class KsStream final : public PoolAllocated, private KsBufferQueue {
    // What taking and handing back a buffer reads, first: beside the object's table of
    // calls, in one cache line (a millisecond finds the stream out of the cache).
    KsClient* client_;
    ULONGLONG context_;
    ZENTOR_KS_BUFFER* held_ = nullptr;

public:
    KsStream(KsClient* client, ULONGLONG context, ULONG format);
    ~KsStream();
    KsStream(const KsStream&) = delete;
    KsStream& operator=(const KsStream&) = delete;

    ULONG Format() const { return format_; }
    // The sound device it belongs to; null once that sound device has gone.
    SoundDevice* Device() const { return device_; }
    bool Attached() const { return attached_; }
    ULONG BytesPerFrame() const { return link_.FrameBytes(); }
    const ZENTOR_KS_STREAM_FORMAT& Record() const { return record_; }

    // Under the driver-wide mutex and spin lock. Joins the sound device (in its stream list).
    void JoinLocked(SoundDevice* device);
    // Detaches and leaves the sound device (its ports released before, see ReleasePorts).
    void LeaveLocked();
    // Under the driver-wide mutex only (a port's KS open may take the spin lock): the sound
    // device's linked ports opened for KS, unless they are open already (at open, and again
    // at the attach after an unprepare released them); on a refusal those opened are closed
    // again and the refusal returned.
    NTSTATUS OpenPorts();
    // Under the driver-wide mutex only: the ports opened at OpenPorts closed again (once).
    void ReleasePorts();
    // Attaches to the sound device with the format given at open and the channels the record
    // uses (the endpoint's first ones), staging one microframe of `framesPerMicroframe`;
    // false when the record, the format or the sound device's table does not allow it.
    bool AttachLocked(ULONG format, const ZENTOR_KS_STREAM_FORMAT& record,
                      ULONG framesPerMicroframe);
    // Off the attached table; the held buffer goes back unfinished.
    void DetachLocked();

    ListLink<KsStream> deviceLink; // in the sound device's stream list
    ListLink<KsStream> clientLink; // in the list of the KS child that opened it

private:
    bool NextBuffer(UCHAR** data, ULONG* bytes) override;
    void BufferDone() override;

    ULONG format_;
    SoundDevice* device_ = nullptr;
    bool portsOpen_ = false;
    bool attached_ = false;
    ZENTOR_KS_STREAM_FORMAT record_{};
    KsStreamLink link_;
};
