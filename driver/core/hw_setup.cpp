// UsbFunctionDevice: the installation data of the device key: the hardware set-up under
// "HwSetup" and the board images under "BoardID".
#include "driver/core/kernel_string.h"
#include "driver/core/registry_key.h"
#include "driver/core/status.h"
#include "driver/core/usb_function_device.h"
#include "zentor_rates.h"
#include "zentor_records.h"

namespace {

constexpr ULONG kSetupIdCharacters = 120;
constexpr ULONG kImageNameCharacters = 120;
constexpr WCHAR kDriversFolder[] = u"\\SystemRoot\\system32\\drivers\\";

bool ValidMclkClkinDiv(ULONG value) {
    return value == 1 || value == 2 || value == 4;
}

bool ValidBclkMclkDiv(ULONG value) {
    return value == 2 || value == 4 || value == 6 || value == 8;
}

bool ValidPortType(ULONG type) {
    return type == 0 || type == ZENTOR_PORT_TYPE_I2S || type == ZENTOR_PORT_TYPE_DSD ||
           type == ZENTOR_PORT_TYPE_SPDIF || type == ZENTOR_PORT_TYPE_MIDI;
}

// One port entry from the subkey "<prefix><index>" of `parent`; all zero when the subkey,
// its "Type" or a known type is missing, or the type is 0.
void ReadPortEntry(HANDLE parent, PCWSTR prefix, ULONG index, ZENTOR_HW_PORT_ENTRY* entry) {
    RtlZeroMemory(entry, sizeof *entry);
    WCHAR name[32];
    if (!NT_SUCCESS(FormatBounded(name, 32, u"%s%u", prefix, index)))
        return;
    RegistryKey port;
    if (!NT_SUCCESS(port.Open(parent, name, kKeyRead, false)))
        return;
    ULONG type = 0;
    if (!NT_SUCCESS(port.QueryDword(u"Type", &type)) || !ValidPortType(type) || type == 0)
        return;
    ULONG flags = 0;
    port.QueryDword(u"Flags", &flags);
    entry->Type = type;
    entry->Flags = flags;
}

void ReadPortEntries(HANDLE parent, PCWSTR prefix, ULONG count, ZENTOR_HW_PORT_ENTRY* entries) {
    for (ULONG j = 0; j < count; ++j)
        ReadPortEntry(parent, prefix, j, &entries[j]);
}

} // namespace

NTSTATUS UsbFunctionDevice::ReadHwSetup(ZENTOR_HW_SETUP_BLOCK* block) {
    RtlZeroMemory(block, sizeof *block);
    RegistryKey hwSetup(this);
    NTSTATUS status = hwSetup.OpenDeviceKey();
    if (NT_SUCCESS(status))
        status = hwSetup.OpenSubkey(u"HwSetup", kKeyRead, false);
    if (!NT_SUCCESS(status))
        return status;
    KernelString setupId;
    if (setupId.Allocate(PagedPool, kSetupIdCharacters, true) == nullptr)
        return AsNtStatus(ZENTOR_STATUS_NO_MEMORY);

    for (const ZENTOR_RATE_ENTRY& rate : kZentorRateTable) {
        if (block->Count >= ZENTOR_RATE_COUNT)
            break;
        WCHAR name[16];
        FormatBounded(name, 16, u"%u", rate.Rate);
        RegistryKey rateKey;
        // An empty SetupId would name "HwSetup" itself: it counts as missing.
        if (!NT_SUCCESS(rateKey.Open(hwSetup.Handle(), name, kKeyRead, false)) ||
            !NT_SUCCESS(rateKey.QueryString(u"SetupId", setupId.Buffer(), kSetupIdCharacters)) ||
            setupId.Empty())
            continue;
        ZENTOR_HW_RATE_SETUP& record = block->Rates[block->Count];
        record.MclkClkinDiv = rate.DefaultMclkClkinDiv;
        record.BclkMclkDiv = rate.DefaultBclkMclkDiv;
        ULONG divider = 0;
        if (NT_SUCCESS(rateKey.QueryDword(u"MCLK_CLKIN_DIV", &divider)) &&
            ValidMclkClkinDiv(divider))
            record.MclkClkinDiv = static_cast<UCHAR>(divider);
        if (NT_SUCCESS(rateKey.QueryDword(u"BCLK_MCLK_DIV", &divider)) && ValidBclkMclkDiv(divider))
            record.BclkMclkDiv = static_cast<UCHAR>(divider);
        RegistryKey layout;
        if (!NT_SUCCESS(layout.Open(hwSetup.Handle(), setupId.Buffer(), kKeyRead, false))) {
            // Not counted: the record is left zero, for the next rate or as one past the count.
            RtlZeroMemory(&record, sizeof record);
            continue;
        }
        const ULONG i2sPorts =
            rate.I2sPortEntries < ZENTOR_HW_I2S_PORTS ? rate.I2sPortEntries : ZENTOR_HW_I2S_PORTS;
        ReadPortEntries(layout.Handle(), u"I2S_I", i2sPorts, record.I2sIn);
        ReadPortEntries(layout.Handle(), u"I2S_O", i2sPorts, record.I2sOut);
        if (rate.SpdifPortEntries != 0) {
            const ULONG spdifPorts = rate.SpdifPortEntries < ZENTOR_HW_SPDIF_PORTS
                                         ? rate.SpdifPortEntries
                                         : ZENTOR_HW_SPDIF_PORTS;
            ReadPortEntries(layout.Handle(), u"SPDIF_I", spdifPorts, record.SpdifIn);
            ReadPortEntries(layout.Handle(), u"SPDIF_O", spdifPorts, record.SpdifOut);
        }
        record.Rate = rate.Rate;
        ++block->Count;
    }

    ReadPortEntries(hwSetup.Handle(), u"MIDI_I", 2, block->MidiIn);
    ReadPortEntries(hwSetup.Handle(), u"MIDI_O", 2, block->MidiOut);
    RegistryKey settings;
    if (NT_SUCCESS(settings.Open(hwSetup.Handle(), u"Settings", kKeyRead, false)))
        settings.QueryDword(u"Flags", &block->SettingsFlags);
    return STATUS_SUCCESS;
}

NTSTATUS UsbFunctionDevice::ReadBoardImage(PCWSTR nameValue, PCWSTR crcValue, ULONG boardId,
                                           KernelString* path, ULONG* crc) {
    WCHAR board[16];
    FormatBounded(board, 16, u"%08X", boardId);
    RegistryKey key(this);
    NTSTATUS status = key.OpenDeviceKey();
    if (NT_SUCCESS(status))
        status = key.OpenSubkey(u"BoardID", kKeyRead, false);
    if (NT_SUCCESS(status))
        status = key.OpenSubkey(board, kKeyRead, false);
    if (!NT_SUCCESS(status))
        return status;
    KernelString name;
    if (name.Allocate(PagedPool, kImageNameCharacters, true) == nullptr)
        return AsNtStatus(ZENTOR_STATUS_NO_MEMORY);
    status = key.QueryString(nameValue, name.Buffer(), kImageNameCharacters);
    if (!NT_SUCCESS(status))
        return status;
    // The name is a file of the drivers folder: one that names another folder or drive is
    // refused rather than opened.
    for (PCWSTR c = name.Buffer(); *c != 0; ++c)
        if (*c == u'\\' || *c == u'/' || *c == u':')
            return STATUS_OBJECT_NAME_INVALID;
    *crc = 0;
    key.QueryDword(crcValue, crc);
    constexpr ULONG kFolderCharacters = sizeof kDriversFolder / sizeof(WCHAR) - 1;
    const ULONG characters =
        kFolderCharacters + static_cast<ULONG>(StringLength(name.Buffer())) + 1;
    if (path->Allocate(PagedPool, characters, true) == nullptr)
        return AsNtStatus(ZENTOR_STATUS_NO_MEMORY);
    return path->Format(u"%s%s", kDriversFolder, name.Buffer());
}
