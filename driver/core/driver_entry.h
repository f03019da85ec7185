// The driver image's entry routine, registered with the system under "qxquintara_x64.sys".
#pragma once

#include "platform/kernel/wdm.h"

inline constexpr WCHAR kDriverImageName[] = u"qxquintara_x64.sys";

extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath);
