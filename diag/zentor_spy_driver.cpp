#include "diag/zentor_spy_driver.h"

#include "zentor_ioctl.h"
#include "zentor_status.h"

namespace {

constexpr ULONG kTracingBuild = 1; // bit 0 of the driver information's flags

} // namespace

DWORD ZentorSpyDriver::GetTraceMask(ULONG& mask) {
    ULONG value = 0;
    const DWORD result = IoControl(ZENTOR_IOCTL_GET_TRACE_MASK, nullptr, 0, &value, sizeof value);
    mask = result == 0 ? value : 0;
    return result;
}

DWORD ZentorSpyDriver::SetTraceMask(ULONG mask) {
    return IoControl(ZENTOR_IOCTL_SET_TRACE_MASK, &mask, sizeof mask, nullptr, 0);
}

DWORD ZentorSpyDriver::SaveTraceMask() {
    return IoControl(ZENTOR_IOCTL_SAVE_TRACE_MASK, nullptr, 0, nullptr, 0);
}

DWORD ZentorSpyDriver::GetStatistics(ZENTOR_STATISTICS* buffer, bool clear) {
    if (buffer == nullptr)
        return ERROR_INVALID_PARAMETER;
    const ULONG flag = clear ? 1 : 0;
    DWORD bytes = 0;
    const DWORD result =
        IoControl(ZENTOR_IOCTL_GET_STATISTICS, &flag, sizeof flag, buffer, sizeof *buffer, &bytes);
    if (result == 0 && bytes != sizeof *buffer)
        return ZENTOR_STATUS_INVALID_LENGTH;
    return result;
}

bool ZentorSpyDriver::IsDebugBuild() {
    ZENTOR_DRIVER_INFO info{};
    return GetDriverInfo(&info) == 0 && (info.Flags & kTracingBuild) != 0;
}
