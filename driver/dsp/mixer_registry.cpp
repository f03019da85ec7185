// The mixer's node table in the device key's "Mixer" subkey: one subkey per output node named
// "%02X_%02X" (kind, index) with "Flags0"/"Flags1" and, when a stage's flags have bit 3,
// "Gain0"/"Gain1"; below it one subkey per input node with "Flags" and, with bit 3, "Weight".
// Values are DWORDs; gains and weights are read back through their low 16 bits. A value that
// is missing, of another type or too short leaves the node table as it was.
#include "driver/core/registry_key.h"
#include "driver/dsp/matrix_mixer.h"

namespace {

constexpr PCWSTR kFlagsName[2] = {u"Flags0", u"Flags1"};
constexpr PCWSTR kGainName[2] = {u"Gain0", u"Gain1"};

// The node's subkey name, "KK_II" in upper-case hex.
void NodeKeyName(ULONG node, WCHAR (&name)[6]) {
    constexpr char16_t kHex[] = u"0123456789ABCDEF";
    const ULONG kind = node & 0xFF;
    const ULONG index = (node >> 8) & 0xFF;
    name[0] = kHex[kind >> 4];
    name[1] = kHex[kind & 15];
    name[2] = u'_';
    name[3] = kHex[index >> 4];
    name[4] = kHex[index & 15];
    name[5] = 0;
}

// The node addresses of the records, in record order.
ULONG OutputNodeOf(ULONG record) {
    if (record < 32)
        return record << 8;
    if (record < 34)
        return 1 | (record - 32) << 8;
    return 5 | (record - 34) << 8;
}

ULONG InputNodeOf(ULONG record) {
    static constexpr struct {
        ULONG first;
        ULONG kind;
    } kRanges[] = {{68, 4}, {66, 3}, {34, 2}, {32, 1}, {0, 0}};
    for (const auto& r : kRanges)
        if (record >= r.first)
            return r.kind | (record - r.first) << 8;
    return 0;
}

NTSTATUS OpenNode(RegistryKey& parent, ULONG node, RegistryKey& key, bool create) {
    WCHAR name[6];
    NodeKeyName(node, name);
    return key.Open(parent.Handle(), name, kKeyReadWrite, create);
}

// Keeps the first failure.
void Note(NTSTATUS* first, NTSTATUS status) {
    if (NT_SUCCESS(*first) && !NT_SUCCESS(status))
        *first = status;
}

} // namespace

void MatrixMixer::LoadOutput(RegistryKey& mixerKey, ULONG outputRecord, const bool* inputPresent) {
    RegistryKey out;
    if (!NT_SUCCESS(OpenNode(mixerKey, OutputNodeOf(outputRecord), out, true)))
        return;
    OutputRecord& r = records_[outputRecord];
    for (ULONG stage = 0; stage < 2; ++stage) {
        ULONG value;
        if (NT_SUCCESS(out.QueryDword(kFlagsName[stage], &value)))
            r.stages[stage].flags = static_cast<UCHAR>(value);
        if ((r.stages[stage].flags & kMixerFlagValid) != 0 &&
            NT_SUCCESS(out.QueryDword(kGainName[stage], &value)))
            r.stages[stage].value = static_cast<SHORT>(value & 0xFFFF);
    }
    // Every input's crosspoint: one without a slot now may have one at another rate, and its
    // saved route must be in the node table then. Only the keys of present inputs are made.
    for (ULONG in = 0; in < kMixerInputNodes; ++in) {
        RegistryKey key;
        if (!NT_SUCCESS(OpenNode(out, InputNodeOf(in), key, inputPresent[in])))
            continue;
        Setting& x = r.crosspoints[in];
        ULONG value;
        if (NT_SUCCESS(key.QueryDword(u"Flags", &value)))
            x.flags = static_cast<UCHAR>(value);
        if ((x.flags & kMixerFlagValid) != 0 && NT_SUCCESS(key.QueryDword(u"Weight", &value)))
            x.value = static_cast<SHORT>(value & 0xFFFF);
    }
}

NTSTATUS MatrixMixer::SaveOutput(RegistryKey& mixerKey, ULONG outputRecord,
                                 const bool* inputPresent) {
    RegistryKey out;
    NTSTATUS first = OpenNode(mixerKey, OutputNodeOf(outputRecord), out, true);
    if (!NT_SUCCESS(first))
        return first;
    const OutputRecord& r = records_[outputRecord];
    for (ULONG stage = 0; stage < 2; ++stage) {
        Note(&first, out.SetDword(kFlagsName[stage], r.stages[stage].flags));
        if ((r.stages[stage].flags & kMixerFlagValid) != 0)
            Note(&first,
                 out.SetDword(kGainName[stage],
                              static_cast<ULONG>(static_cast<LONG>(r.stages[stage].value))));
    }
    for (ULONG in = 0; in < kMixerInputNodes; ++in) {
        if (!inputPresent[in])
            continue;
        RegistryKey key;
        const NTSTATUS status = OpenNode(out, InputNodeOf(in), key, true);
        Note(&first, status);
        if (!NT_SUCCESS(status))
            continue;
        const Setting& x = r.crosspoints[in];
        Note(&first, key.SetDword(u"Flags", x.flags));
        if ((x.flags & kMixerFlagValid) != 0)
            Note(&first, key.SetDword(u"Weight", static_cast<ULONG>(static_cast<LONG>(x.value))));
    }
    return first;
}

NTSTATUS MatrixMixer::SaveToRegistry() {
    if (!dirty_)
        return STATUS_SUCCESS;
    RegistryKey key;
    NTSTATUS first = host_->OpenMixerKey(key);
    if (!NT_SUCCESS(first))
        return first;
    for (ULONG record = 0; record < kMixerOutputNodes; ++record)
        if (savedOutputs_[record])
            Note(&first, SaveOutput(key, record, savedInputs_));
    // A save that did not reach the registry whole is tried again at the next stop.
    dirty_ = !NT_SUCCESS(first);
    return first;
}
