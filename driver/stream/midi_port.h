// The interface's MIDI ports, as the driver keeps them: up to 8 inputs and 8 outputs, made
// from the hardware set-up, offered to the KS audio driver while the sound-device
// configuration names them, each with the pins opened on it.
//
// An output port sends one packet at a time on the command OUT pipe:
// [128 + port, n + 2, 0, sequence, n bytes] with n up to 60. The device acknowledges how many
// bytes of the packet it took ([128 + port, 3, x, sequence, accepted]); when it took fewer, the
// port waits for the device's reset ([160 + port, 0]) and goes on where the device stopped. A
// packet that is never acknowledged counts as delivered after 100 ms; a failed transfer drops
// its bytes and, having halted the shared pipe, holds the port until the pipe's owner has reset
// it. Port state is guarded by the driver-wide spin lock.
#pragma once

#include "driver/core/deadline_timer.h"
#include "driver/core/list_link.h"
#include "driver/core/usb_pipe.h"
#include "driver/stream/midi_pin.h"
#include "platform/usb/usbdlib.h"

class KernelDriver;
class StatisticsWriter;

class MidiPort : public PoolAllocated {
public:
    static constexpr ULONG kNameChars = 42;

    MidiPort(bool input, ULONG index, ULONGLONG handle);
    // Pins still linked lose their port (the KS audio driver closes them later).
    virtual ~MidiPort();
    MidiPort(const MidiPort&) = delete;
    MidiPort& operator=(const MidiPort&) = delete;

    bool Input() const { return input_; }
    ULONG Index() const { return index_; }
    ULONGLONG Handle() const { return handle_; }

    // The sound-device configuration's entry for the port: present under that name, with
    // that many pins at most. Cleared: not present, no name, no pins allowed.
    void Configure(const WCHAR* name, ULONG pinLimit);
    void ClearConfiguration();
    bool Present() const { return present_; }
    const WCHAR* Name() const { return name_; }
    ULONG PinLimit() const { return pinLimit_; }
    ULONG PinCount() const { return pinCount_; }

    // Under the spin lock: links the pin when the limit allows.
    bool AddPin(MidiPin* pin);
    // Under the spin lock: unlinks it (an output port stops serving it).
    virtual void RemovePin(MidiPin* pin);
    // The first pin of the list after `pin` (the first for null), or null.
    MidiPin* NextPin(MidiPin* pin);

    ULONG ByteCount() const { return byteCount_; }
    // Its record in the statistics snapshot, then a client record for each of its pins; the
    // byte counter and the pins' counters are zeroed when the snapshot clears them.
    void AddStatistics(StatisticsWriter& writer, ULONGLONG deviceId);

    ListLink<MidiPort> link; // in the device's port list

protected:
    ULONG byteCount_ = 0;

private:
    bool input_;
    ULONG index_;
    ULONGLONG handle_;
    bool present_ = false;
    WCHAR name_[kNameChars] = {};
    ULONG pinLimit_ = 0;
    ULONG pinCount_ = 0;
    LIST_ENTRY pins_;
};

class MidiInPort : public MidiPort {
public:
    MidiInPort(ULONG index, ULONGLONG handle) : MidiPort(true, index, handle) {}

    // Bytes the device received: to every running pin; the number of pins that lost some.
    ULONG Receive(const UCHAR* bytes, ULONG count);
};

class MidiOutPort : public MidiPort {
public:
    static constexpr ULONG kMaxPacketData = 60;
    static constexpr ULONG kRetryMs = 100;

    MidiOutPort(ULONG index, ULONGLONG handle, KernelDriver* driver, PDEVICE_OBJECT lower);
    ~MidiOutPort() override;

    // The reusable IRP: false without one.
    bool AllocateIrp();

    // Under the spin lock. The pipe the packets travel on, while the message path is open
    // (null while it is closed: the port holds its data), and its owner, who resets it when
    // a failed transfer has halted it.
    void SetPipe(const USBD_PIPE_INFORMATION* pipe, HaltedPipeOwner* owner);
    // Under the spin lock: the pipe was reset after a failed transfer; sending goes on.
    void OnPipeReset();
    // Sends the next packet unless one is on its way or the device asked to wait.
    void SendNext();
    // The device's acknowledgement; false when no packet with that sequence is in flight.
    bool OnAcknowledge(UCHAR sequence, UCHAR accepted);
    void OnReset();
    // What the retry timer's DPC does, under the spin lock: the packet on its way counts as
    // delivered when its retry has come due. A DPC may run late (on another processor, after
    // its packet's acknowledgement came and the next packet's retry was armed): it then finds
    // nothing due and leaves the next packet alone.
    void OnRetryTimer();
    // The pin stops being served: its buffer goes back unfinished.
    void ForgetPin(MidiPin* pin);
    void RemovePin(MidiPin* pin) override;

    // PASSIVE_LEVEL, without the spin lock: takes the pipe away, withdraws the retry and a
    // queued send, cancels a transfer still with the lower driver and waits for it, however
    // long that takes. Afterwards nothing of the port runs until SetPipe gives it a pipe.
    void Quiesce();

    bool Busy() const { return busy_; }
    bool WaitingForPipeReset() const { return waitingReset_; }
    bool Partial() const { return partial_; }
    UCHAR Sequence() const { return sequence_; }
    ULONG PacketsSent() const { return packets_; }
    ULONG FailedTransfers() const { return failedTransfers_; }
    ULONG Retries() const { return retries_; }

private:
    static KDEFERRED_ROUTINE SendDpc;
    static KDEFERRED_ROUTINE RetryDpc;
    static IO_COMPLETION_ROUTINE SendDone;

    // The buffer to send from: the served pin's, else the first running pin with one.
    MidiPin* FindData();
    // The packet is finished (taken, failed or given up on): the next one.
    void Continue();
    void UpdateIdle();

    KernelDriver* driver_;
    PDEVICE_OBJECT lower_;
    PIRP irp_ = nullptr;
    URB urb_{};
    UCHAR packet_[64] = {};
    ULONG packetData_ = 0; // n of the packet on its way
    USBD_PIPE_HANDLE pipe_ = nullptr;
    HaltedPipeOwner* pipeOwner_ = nullptr;
    bool waitingReset_ = false; // a failed transfer halted the pipe: nothing goes out until reset
    UCHAR sequence_ = 0;
    bool busy_ = false;
    bool sent_ = false;
    bool acknowledged_ = false;
    bool partial_ = false;
    bool reset_ = false;
    bool queued_ = false;    // the send DPC is queued
    bool submitted_ = false; // the IRP is with the lower driver
    bool dpcsUsed_ = false;  // a DPC was queued or the retry armed since the last quiesce
    KEVENT idle_;            // set while no transfer is queued or submitted
    KDPC sendDpc_;
    DeadlineTimer retry_; // armed when a packet's transfer completed before its acknowledgement
    MidiPin* served_ = nullptr;
    ULONG servedSize_ = 0;
    ULONG done_ = 0;
    ULONG packets_ = 0;
    ULONG failedTransfers_ = 0;
    ULONG retries_ = 0;
};
