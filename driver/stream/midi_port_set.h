// The MIDI ports of one device: made from the hardware set-up's MIDI slots, named and opened
// to pins by the sound-device configuration, fed by the device's MIDI messages, and dropped
// at teardown. The pins of the KS audio driver are opened and closed here.
//
// Changes of the list run under the driver-wide mutex; the message dispatch, the pins' calls
// and the output path run under the driver-wide spin lock.
#pragma once

#include "driver/stream/midi_port.h"
#include "zentor_channel_records.h"
#include "zentor_device_records.h"

class MidiPortSet {
public:
    static constexpr ULONG kMaxPorts = 8;

    explicit MidiPortSet(KernelDriver* driver);
    ~MidiPortSet() { Drop(); }
    MidiPortSet(const MidiPortSet&) = delete;
    MidiPortSet& operator=(const MidiPortSet&) = delete;

    // A port for every MIDI slot of type 20: ZENTOR_STATUS_NO_MEMORY, or
    // ZENTOR_STATUS_NO_RESOURCES without an output port's IRP (no port is left then).
    NTSTATUS Create(const ZENTOR_HW_SETUP_BLOCK& block, PDEVICE_OBJECT lower);
    // Quiesces the output ports, then unlinks and destroys every port (their pins lose them).
    void Drop();
    bool Empty() const { return IsListEmpty(&ports_); }

    // The ports the record's MIDI entries name (port type 20, one pair, kind 2, index below 8)
    // become present with the entry's name and pin limit; Clear makes every port absent.
    void Configure(const ZENTOR_SOUND_DEVICE_CONFIG& record);
    void ClearConfiguration();

    // Under the spin lock: the message path opened (with its OUT pipe and the pipe's owner)
    // or closed (null). The output ports hold their data while it is closed.
    void SetPipe(const USBD_PIPE_INFORMATION* pipe, HaltedPipeOwner* owner);
    // Under the spin lock: the OUT pipe was reset after a failed transfer.
    void OnPipeReset();
    // PASSIVE_LEVEL, without the spin lock: every output port's transfer finished.
    void Quiesce();

    // Device messages (under the spin lock): false when no port takes them (counted by the
    // caller). Input bytes that found no room are added to `overflows`.
    bool OnInput(ULONG index, const UCHAR* bytes, ULONG count, ULONG* overflows);
    bool OnAcknowledge(ULONG index, UCHAR sequence, UCHAR accepted);
    bool OnReset(ULONG index);

    // Pins (under the driver-wide mutex): a pin on the port with that handle, or null (no such
    // port, no memory, or the pin limit reached).
    MidiPin* OpenPin(ULONGLONG handle, KsClient* client, ULONGLONG context);
    // Under the driver-wide mutex: unlinks the pin from its port (a buffer it holds goes back
    // unfinished) and destroys it.
    void ClosePin(MidiPin* pin);

    // Under the spin lock: every port's records, in list order.
    void AddStatistics(StatisticsWriter& writer, ULONGLONG deviceId);

    // Ports in list order (inputs first), for the endpoint list.
    MidiPort* Next(MidiPort* port) const;
    MidiPort* InputPort(ULONG index) const { return index < kMaxPorts ? in_[index] : nullptr; }
    MidiOutPort* OutputPort(ULONG index) const { return index < kMaxPorts ? out_[index] : nullptr; }

private:
    KernelDriver* driver_;
    LIST_ENTRY ports_;
    MidiPort* in_[kMaxPorts] = {};
    MidiOutPort* out_[kMaxPorts] = {};
};
