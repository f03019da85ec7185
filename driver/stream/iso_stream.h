// The isochronous streams of one device: a small ring of transfers in flight on the IN and
// the OUT endpoint, resubmitted from their completion routines. IN packets are parsed into
// the input channels; OUT packets are packed from the output channels with as many frames
// as the IN packets of the same microframes brought, so the host sends exactly what the
// interface consumed.
#pragma once

#include "driver/core/list_link.h"
#include "driver/core/pool.h"
#include "driver/core/usb_pipe.h"
#include "driver/stream/asio_link.h"
#include "platform/usb/usbbusif.h"
#include "zentor_rates.h"

class HwPort;
class IsoStream;
class StreamEngine;

inline constexpr ULONG kTagIsoTransfers = PoolTag("IsoB");
inline constexpr ULONG kTagIsoUrb = PoolTag("IsoU");
inline constexpr ULONG kTagIsoData = PoolTag("IsoD");

inline constexpr ULONG kIsoSignature = 0xAAAA;
inline constexpr ULONG kIsoMaxPacketQuadlets = 256;
inline constexpr ULONG kIsoInSlotBytes = 1024;
inline constexpr ULONG kIsoPacketsPerMillisecond = 8;
// Start frames lie this many frames after the current one.
inline constexpr ULONG kIsoStartDelayFrames = 5;

// IN header status bits.
enum : ULONG {
    kIsoInFifoFull = 1u << 24,
    kIsoInSpdifOverrun = 1u << 25,
    kIsoOutFifoEmpty = 1u << 29,
    kIsoOutFifoUnderrun = 1u << 30,
    kIsoOutFifoOverrun = 1u << 31,
};

// The data blocks of each packet of one millisecond (or of a parse).
struct FrameSchedule {
    static constexpr ULONG kMaxEntries = 16;
    ULONG total;
    ULONG count;
    ULONG blocks[kMaxEntries];

    void Clear() {
        total = 0;
        count = 0;
    }
    void Append(ULONG d) {
        if (count < kMaxEntries) {
            blocks[count++] = d;
            total += d;
        }
    }
    // Pads with empty entries up to `entries`.
    void Pad(ULONG entries) {
        while (count < entries && count < kMaxEntries)
            blocks[count++] = 0;
    }
};

// Receiver states of an IN stream.
enum : ULONG {
    kReceiverBeforeStart = 0,
    kReceiverDisturbed = 1,
    kReceiverContinuous = 2,
};

// Error states of a stream.
enum : ULONG {
    kIsoErrorNone = 0,
    kIsoErrorTooManyFailures = 1,
    kIsoErrorGone = 3,
};

struct IsoStreamStatistics {
    ULONG DataPackets;
    ULONG EmptyPackets;
    ULONG BuffersTransferred;
    ULONG BuffersPending;
    ULONG BuffersTotal;
    ULONG FramesPerBuffer;
    ULONG DataBlockQuadlets;
    ULONG MaxPacketBytes;
    ULONG IsoRequestFailed;
    NTSTATUS LastIrpStatus;
    USBD_STATUS LastUrbStatus;
    USBD_STATUS LastUrbPacketStatus;
    // IN only.
    ULONG ReceiverState;
    ULONG PacketsMissing;
    ULONG DataBlockSequenceError;
    ULONG PacketHeaderInvalid;
    ULONG HwOutFifoOverrun;
    ULONG HwOutFifoUnderrun;
    ULONG HwOutFifoEmpty;
    ULONG HwInSpdifOverrun;
    ULONG HwInFifoFull;
    ULONG MinMax[9]; // 0xFFFFFFFF
};

// One transfer of a stream, with its buffer, MDL, URB and IRP.
struct IsoTransfer {
    LIST_ENTRY orderLink; // in the in-order list while submitted or waiting to be used
    LIST_ENTRY stateLink; // in the submit queue or the idle list
    ULONG index;
    IsoStream* stream;
    UCHAR* buffer;
    ULONG bufferBytes;
    PMDL mdl;
    PURB urb;
    ULONG urbBytes;
    PIRP irp;
    ULONG packets;
    ULONG slotBytes; // IN: bytes of each packet slot
    ULONG packetsFilled;
    ULONG bytesUsed;
    ULONG cursor; // IN: the next packet to parse; OUT: the next packet's byte offset
    bool inFlight;
    bool consumed;
    bool listed; // in the in-order list
};

// Packet layout of a stream at a rate.
struct IsoLayout {
    ULONG blockQuadlets;     // data-block size in quadlets
    ULONG maxPacketQuadlets; // header included
};

// The IN layout: two quadlets per I2S (or DSD) input port and four per S/PDIF input port,
// two in the compact S/PDIF layout. STATUS_INVALID_PARAMETER when a packet of the rate's
// largest frame count would exceed 256 quadlets.
NTSTATUS IsoInLayout(ULONG i2sPorts, ULONG spdifPorts, bool compactSpdif, ULONG framesPerMicroframe,
                     IsoLayout* layout);
// The OUT layout: two quadlets per I2S (or DSD) and per S/PDIF output port.
NTSTATUS IsoOutLayout(ULONG i2sPorts, ULONG spdifPorts, ULONG framesPerMicroframe,
                      IsoLayout* layout);

class IsoStream {
public:
    // Every port a direction can have at any rate: 16 I2S and the S/PDIF port.
    static constexpr ULONG kMaxHwPorts = 17;
    static constexpr ULONG kMaxVirtualPorts = 8;

    explicit IsoStream(bool in);
    virtual ~IsoStream();
    IsoStream(const IsoStream&) = delete;
    IsoStream& operator=(const IsoStream&) = delete;

    // Clears the statistics block.
    virtual void Reset();

    bool In() const { return in_; }
    char Label() const { return in_ ? 'I' : 'O'; }

    // Set-up at prepare (PASSIVE_LEVEL, under the driver-wide mutex).
    // The rate row and layout; a null rate row leaves the stream without a rate (no stream).
    void Configure(const ZENTOR_RATE_ENTRY* rate, const IsoLayout& layout, bool drivesEngine);
    // Binds the first isochronous pipe of the stream's direction; the bus interface gives the
    // frame number. ZENTOR_STATUS_INTERNAL_ERROR while running, ZENTOR_STATUS_NO_SUCH_EP.
    NTSTATUS Open(UsbDevice& device, const UsbConfiguration& configuration,
                  const USB_BUS_INTERFACE_USBDI_V0& bus);
    void Close();
    NTSTATUS AllocateTransfers(ULONG count, ULONG packetsPerTransfer, ULONG bytesPerPacket);
    // Nothing while running or while a transfer is still with the lower driver (or a
    // submitter at work).
    void FreeTransfers();
    // Resets the pipe; ZENTOR_STATUS_INTERNAL_ERROR unless bound, allocated, stopped and with
    // no transfer outstanding.
    NTSTATUS ResetPipe();
    // Cancels the transfers on the pipe (PASSIVE_LEVEL).
    NTSTATUS AbortPipe() { return pipe_.Abort(); }
    // Waits for the transfers in flight (aborting the pipe when they do not come back in
    // time) and parks them all. PASSIVE_LEVEL, without the spin lock.
    NTSTATUS WaitIdle();
    // The ports whose capture or playback the stream runs (replacing the lists);
    // STATUS_INVALID_PARAMETER for too many ports, or a port whose pair lies outside the
    // data block.
    NTSTATUS LinkPorts(HwPort* const* ports, ULONG count, HwPort* const* virtualPorts,
                       ULONG virtualCount);
    void SetEngine(StreamEngine* engine) { engine_ = engine; }

    // Under the spin lock.
    void StopLocked() {
        running_ = false;
        active_ = false;
        data_ = false;
    }
    // A start that the clock could not complete: the stream stops and its transfers that were
    // prepared but not sent go back to the idle list.
    void AbandonStartLocked();
    void SetActiveLocked(bool active) { active_ = active; }
    void SetDataLocked(bool data) { data_ = data; }
    // Sends the transfers of the submit queue (DISPATCH_LEVEL or below, without the lock).
    void SubmitQueued();
    // The same under the spin lock, taken at `irql`: left for each send and taken again, held
    // at the return. The caller keeps the stream held (HoldLocked) meanwhile.
    void SendQueuedLocked(KIRQL& irql);
    bool SubmitQueueEmpty() const { return IsListEmpty(&submitQueue_); }
    // Under the spin lock: one more (or one less) outstanding use of the stream: a transfer
    // with the lower driver or a submitter at work. The idle event is set while there is none,
    // and WaitIdle waits for it before the stream's transfers may be freed.
    void HoldLocked();
    void ReleaseHoldLocked();

    bool Configured() const { return rate_ != nullptr; }
    bool Bound() const { return pipe_.Bound(); }
    bool Allocated() const { return allocated_; }
    bool Running() const { return running_; }
    bool Active() const { return active_; }
    bool DataEnabled() const { return data_; }
    ULONG ErrorState() const { return errorState_; }
    bool Receiving() const { return running_ && errorState_ == kIsoErrorNone; }
    ULONG NextStartFrame() const { return nextStartFrame_; }
    ULONG PacketsPerTransfer() const { return packetsPerTransfer_; }
    ULONG TransferCount() const { return transferCount_; }
    ULONG TransfersInFlight() const { return inFlight_; }
    ULONG BlockQuadlets() const { return layout_.blockQuadlets; }
    ULONG FramesPerMicroframe() const {
        return rate_ != nullptr ? rate_->MaxFramesPerMicroframe : 0;
    }
    const ZENTOR_RATE_ENTRY* RateRow() const { return rate_; }
    bool DrivesEngine() const { return drivesEngine_; }
    // Packets of transfers completed without failure since the start (for the clock's
    // start-up phases).
    ULONGLONG PacketsCompleted() const { return packetsCompleted_; }
    LONG Outstanding() const { return outstanding_; }
    const IsoStreamStatistics& Statistics() const { return stats_; }
    ULONG HwPortCount() const { return hwCount_; }
    HwPort* HwPortAt(ULONG i) const { return hwPorts_[i]; }

    ListLink<IsoStream> streamLink_; // in the engine's IN or OUT list
    bool streamListed_ = false;

protected:
    // What a completion leaves to send once it is done.
    enum class AfterCompletion { kNothing, kOwnQueue, kEveryStream };
    // The completion of one transfer (DISPATCH_LEVEL, under the spin lock).
    virtual AfterCompletion OnTransferCompleteLocked(IsoTransfer* transfer, PIRP irp) = 0;

    // Under the spin lock.
    // The start common to both directions, from `startFrame`.
    void StartCommonLocked(ULONG startFrame);
    // The bus's current frame number; the bus interface's status.
    NTSTATUS QueryFrame(ULONG* frame) const;
    void PrepareTransfer(IsoTransfer* transfer);
    void Park(IsoTransfer* transfer);
    void Unlink(IsoTransfer* transfer);
    IsoTransfer* FirstInOrder() const;
    bool AnyInFlight() const;
    // Whether a packet of the rate's largest frame count fits a packet slot.
    bool LayoutFits() const { return bytesPerPacket_ >= 4 * layout_.maxPacketQuadlets; }
    IsoTransfer* NextInOrder(IsoTransfer* transfer) const;
    // Failure and success bookkeeping of a completed transfer; whether it failed.
    bool CountCompletion(PIRP irp, bool failed);
    // The transfer failed at the IRP or URB level (statistics recorded).
    bool RequestFailed(PIRP irp, IsoTransfer* transfer);
    // Puts a consumed (or unused) transfer back in line: prepared again while running
    // without error, else parked.
    void Recycle(IsoTransfer* transfer);
    virtual void FillForSubmit(IsoTransfer* transfer) = 0;

    bool in_;
    StreamEngine* engine_ = nullptr;
    const ZENTOR_RATE_ENTRY* rate_ = nullptr;
    IsoLayout layout_ = {};
    // Bit q: quadlet q of every data block is written by a linked port's playback.
    ULONGLONG playedQuadlets_ = 0;
    bool drivesEngine_ = false;

    UsbDevice* device_ = nullptr;
    UsbPipe pipe_;
    USB_BUSIFFN_QUERY_BUS_TIME* queryBusTime_ = nullptr;
    PVOID busContext_ = nullptr;

    IsoTransfer* transfers_ = nullptr;
    ULONG transferCount_ = 0;
    ULONG inFlight_ = 0; // transfers the stream keeps with the lower driver
    ULONG packetsPerTransfer_ = 0;
    ULONG bytesPerPacket_ = 0;
    LIST_ENTRY inOrder_;
    LIST_ENTRY submitQueue_;
    LIST_ENTRY idle_;
    ULONG idleCount_ = 0;
    ULONG waitMs_ = 1000;
    volatile LONG outstanding_ = 0;
    KEVENT idleEvent_;

    ULONG nextStartFrame_ = 0;
    bool allocated_ = false;
    bool running_ = false;
    bool active_ = false; // frames are exchanged: transfers kept for the per-millisecond step
    bool data_ = false;   // audio passes to and from the channels
    bool resyncNeeded_ = false;
    ULONG errorState_ = kIsoErrorNone;
    ULONG consecutiveGood_ = 0;
    ULONG consecutiveFailed_ = 0;
    ULONG totalGood_ = 0;
    ULONGLONG packetsCompleted_ = 0;

    HwPort* hwPorts_[kMaxHwPorts] = {};
    ULONG hwCount_ = 0;
    HwPort* virtualPorts_[kMaxVirtualPorts] = {};
    ULONG virtualCount_ = 0;
    // Whether the ASIO rings of the ports the stream captures into lie apart (IN: the hardware
    // ports, OUT: the virtual ones).
    AsioApartCache asioApart_;

    IsoStreamStatistics stats_ = {};

private:
    static IO_COMPLETION_ROUTINE CompletionRoutine;
    void FreeTransferResources(IsoTransfer* transfer);
};
