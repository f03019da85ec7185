/*
 * Moves samples between the packets' quadlets, where they fill the low 24 bits, and the port's
 * halves, where they fill the top 24 bits of a LONG. On capture a mapping mode picks the quadlet
 * of the pair that feeds each half; playback ignores the mode. The mode changes under the audio
 * lock and is stored under the port's settings key, from which LoadMappingMode restores it.
 */
#include "driver/core/registry_key.h"
#include "driver/core/status.h"
#include "driver/stream/port_types.h"

namespace {

constexpr ULONG kI2sMarker = 0x40000000;

// The quadlet each half takes in each mapping mode: {left, right}.
constexpr ULONG kSources[kMappingModes][2] = {{0, 1}, {0, 0}, {1, 1}, {1, 0}};

} // namespace

I2sChannel::I2sChannel(ChannelSetManager* owner, ULONG index, ULONG offset, bool input)
    : HwPort(owner, kPortTypeI2s, index, offset, input, true, false) {}

// Uses the mode unchecked as an index into kSources, so callers must first reject values from
// kMappingModes up. Mode 3 gives {1, 0}, which swaps the halves.
void I2sChannel::ApplyMode(ULONG mode) {
    mode_ = mode;
    leftSource_ = kSources[mode][0];
    rightSource_ = kSources[mode][1];
}

void I2sChannel::LoadMappingMode() {
    RegistryKey key;
    ULONG mode = 0;
    if (!NT_SUCCESS(OpenSettingsKey(key)) || !NT_SUCCESS(key.QueryDword(u"MappingMode", &mode)) ||
        mode >= kMappingModes)
        return; // mode 0 stays
    const KIRQL irql = LockAudio();
    ApplyMode(mode);
    UnlockAudio(irql);
}

NTSTATUS I2sChannel::GetMappingMode(PULONG mode) {
    const KIRQL irql = LockAudio();
    *mode = mode_;
    UnlockAudio(irql);
    return STATUS_SUCCESS;
}

NTSTATUS I2sChannel::SetMappingMode(ULONG mode) {
    if (mode >= kMappingModes)
        return AsNtStatus(ZENTOR_STATUS_INVALID_PARAMETER);
    const KIRQL irql = LockAudio();
    ApplyMode(mode);
    UnlockAudio(irql);
    // Registry access needs PASSIVE_LEVEL, so the key is opened only after the lock is released.
    RegistryKey key;
    if (NT_SUCCESS(OpenSettingsKey(key)))
        key.SetDword(u"MappingMode", mode); // a registry failure is not reported
    return STATUS_SUCCESS;
}

void I2sChannel::Capture(const ULONG* data, ULONG blocks, ULONG blockQuadlets, const KernelForms&) {
    const ULONG* pair = data + DataBlockOffset();
    const ULONG leftSource = leftSource_;
    const ULONG rightSource = rightSource_;
    // pair is captured by reference because decoding may come in several runs, each continuing
    // where the last stopped.
    CaptureRuns(blocks, [&](LONG* left, LONG* right, ULONG count) {
        for (ULONG f = 0; f < count; ++f, pair += blockQuadlets) {
            left[f] = static_cast<LONG>(pair[leftSource] << 8);
            right[f] = static_cast<LONG>(pair[rightSource] << 8);
        }
    });
}

void I2sChannel::Playback(ULONG* data, ULONG blocks, ULONG blockQuadlets) {
    ULONG* pair = data + DataBlockOffset();
    ULONG leftTaken;
    ULONG rightTaken;
    const LONG* left = Half(0).mixerOut.PopInPlace(blocks, &leftTaken);
    const LONG* right = Half(1).mixerOut.PopInPlace(blocks, &rightTaken);
    for (ULONG b = 0; b < blocks; ++b, pair += blockQuadlets) {
        // A sample the mixer did not write is 0 (counted as an underflow by the fifo).
        const LONG l = b < leftTaken ? left[b] : 0;
        const LONG r = b < rightTaken ? right[b] : 0;
        // The unsigned shift clears the top byte for the marker even when the sample is negative:
        // 0xFFFFFF00 becomes 0x40FFFFFF.
        pair[0] = static_cast<ULONG>(l) >> 8 | kI2sMarker;
        pair[1] = static_cast<ULONG>(r) >> 8 | kI2sMarker;
    }
}
