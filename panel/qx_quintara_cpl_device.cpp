#include "panel/qx_quintara_cpl_device.h"

#include "zentor_ioctl.h"
#include "zentor_status.h"

namespace {

constexpr DWORD kEntrySize = sizeof(QUINTARA_PHONO_EQ_ENTRY);
constexpr DWORD kMaxEntries = 0xFFFFFFFFu / kEntrySize;

} // namespace

DWORD QXQuintaraCplDevice::GetPhonoEq(QUINTARA_PHONO_EQ_ENTRY* entries, DWORD capacity,
                                      DWORD* count) {
    if (count == nullptr || capacity > kMaxEntries || (entries == nullptr && capacity != 0))
        return ZENTOR_STATUS_INVALID_PARAMETER;
    *count = 0;
    DWORD bytes = 0;
    const DWORD result =
        IoControl(QUINTARA_IOCTL_GET_PHONO_EQ, nullptr, 0, entries, capacity * kEntrySize, &bytes);
    if (result == 0)
        *count = bytes <= capacity * kEntrySize ? bytes / kEntrySize : capacity;
    return result;
}

DWORD QXQuintaraCplDevice::SetPhonoEq(const QUINTARA_PHONO_EQ_ENTRY* entries, DWORD count) {
    if (count > kMaxEntries || (entries == nullptr && count != 0))
        return ZENTOR_STATUS_INVALID_PARAMETER;
    return IoControl(QUINTARA_IOCTL_SET_PHONO_EQ, entries, count * kEntrySize, nullptr, 0);
}

DWORD QXQuintaraCplDevice::GetUpmixer(QUINTARA_UPMIXER_SETTINGS* settings) {
    if (settings == nullptr)
        return ZENTOR_STATUS_INVALID_PARAMETER;
    return IoControl(QUINTARA_IOCTL_GET_UPMIXER, nullptr, 0, settings, sizeof *settings);
}

DWORD QXQuintaraCplDevice::SetUpmixer(const QUINTARA_UPMIXER_SETTINGS& settings) {
    return IoControl(QUINTARA_IOCTL_SET_UPMIXER, &settings, sizeof settings, nullptr, 0);
}
