// The driver's Parameters and Settings values, read when the first device arrives. Values that
// are missing or out of range keep what the driver has.
#include "driver/core/kernel_driver.h"
#include "driver/core/registry_key.h"

namespace {

constexpr ULONG kStrmBufSizeMax = 80;

} // namespace

NTSTATUS KernelDriver::ReadSettings() {
    RegistryKey key(this);
    NTSTATUS status = key.OpenParameters();
    if (NT_SUCCESS(status)) {
        RtlZeroMemory(customGuidString_, sizeof customGuidString_);
        RtlZeroMemory(&customGuid_, sizeof customGuid_);
        customGuidValid_ = false;
        WCHAR text[48];
        if (NT_SUCCESS(key.QueryString(u"CustomInterfaceGuid", text, 48))) {
            UNICODE_STRING counted;
            RtlInitUnicodeString(&counted, text);
            GUID guid;
            if (NT_SUCCESS(RtlGUIDFromString(&counted, &guid))) {
                CopyBounded(customGuidString_, text, 48);
                customGuid_ = guid;
                customGuidValid_ = true;
            }
        }
        ULONG value = 0;
        if (NT_SUCCESS(key.QueryDword(u"EnableDefaultInterface", &value)))
            enableDefaultInterface_ = value != 0;
        if (NT_SUCCESS(key.QueryDword(u"EnableImageCrcCheck", &value)))
            enableImageCrcCheck_ = value != 0;
    }
    key.Close();

    RegistryKey settings(this);
    status = settings.OpenSettings();
    if (!NT_SUCCESS(status))
        return status;
    ULONG value = 0;
    if (NT_SUCCESS(settings.QueryDword(u"StreamingMode", &value)) && value <= 1)
        streamingMode_ = value;
    if (NT_SUCCESS(settings.QueryDword(u"CurrentSampleRate", &value)) &&
        ZentorFindRate(value) != nullptr)
        currentRate_ = ZentorFindRate(value);
    for (ULONG i = 0; i < 6; ++i) {
        WCHAR name[32];
        if (!NT_SUCCESS(FormatBounded(name, 32, u"%s%u", u"StrmBufSizeVal", i)) ||
            !NT_SUCCESS(settings.QueryDword(name, &value)))
            continue;
        strmBufSizeVal_[i] = value == 0 ? 1 : value > kStrmBufSizeMax ? kStrmBufSizeMax : value;
    }
    ULONG bufferIndex = bufferIndex_;
    if (NT_SUCCESS(settings.QueryDword(u"StrmBufSize", &value)) && value <= 5)
        bufferIndex = value;
    ULONG asioMode = asioMode_;
    if (NT_SUCCESS(settings.QueryDword(u"AsioBufSize", &value)) && value <= 3)
        asioMode = value;
    // "KsBufSize" is not read: whatever it holds, the KS buffer setting is 3.
    ApplyBufferRule(bufferIndex, asioMode);
    if (NT_SUCCESS(settings.QueryDword(u"KsPolicyFlags", &value)))
        ksPolicyFlags_ = value;
    return STATUS_SUCCESS;
}
