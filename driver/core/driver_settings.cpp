// The driver's Parameters and Settings values, read when the first device arrives.
//
// Reduced: of the Settings values only "StreamingMode" is read here; the sample rate and
// buffer values and their rules come with the rate and buffer settings.
#include "driver/core/kernel_driver.h"
#include "driver/core/registry_key.h"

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
    RegistryKey settings(this);
    status = settings.OpenSettings();
    if (!NT_SUCCESS(status))
        return status;
    ULONG mode = 0;
    if (NT_SUCCESS(settings.QueryDword(u"StreamingMode", &mode)) && mode <= 1)
        streamingMode_ = mode;
    return STATUS_SUCCESS;
}
