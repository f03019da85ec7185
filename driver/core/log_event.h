// Entries in the system event log. The driver's message table maps each of the three message
// ids to its text alone, so an entry reads as the text it carries.
#pragma once

#include "platform/kernel/wdm.h"

enum LogSeverity : ULONG {
    LogInformation = 0,
    LogWarning = 1,
    LogError = 2,
};

inline constexpr NTSTATUS kLogMessageIds[] = {
    static_cast<NTSTATUS>(0x60070001u), // information
    static_cast<NTSTATUS>(0xA0070002u), // warning
    static_cast<NTSTATUS>(0xE0070003u), // error
};

// Writes one error-log entry for a driver or device object with `text` (cut to 99
// characters) as its insertion string. Nothing is written for a null object or when no
// entry can be allocated. At or below DISPATCH_LEVEL.
void LogEvent(PVOID ioObject, LogSeverity severity, PCWSTR text, NTSTATUS finalStatus,
              ULONG uniqueValue = 0);

// The texts the driver writes.
namespace log_text {
inline constexpr WCHAR kInsufficientMemory[] = u"Insufficient memory.";
inline constexpr WCHAR kAttachDeviceFailed[] = u"Attach device failed.";
inline constexpr WCHAR kRegisterInterfaceFailed[] = u"Register device interface failed.";
inline constexpr WCHAR kQueryBusInterfaceFailed[] = u"Query Bus Interface failed.";
inline constexpr WCHAR kSetConfigurationFailed[] = u"Set Configuration failed.";
inline constexpr WCHAR kBootHardwareFailed[] = u"Boot hardware failed.";
inline constexpr WCHAR kCreateStaticDeviceFailed[] = u"Unable to create static device.";
inline constexpr WCHAR kGetDeviceDescFailed[] = u"Get Device desc failed.";
inline constexpr WCHAR kQuerySerialFailed[] = u"Query serial failed.";
inline constexpr WCHAR kQueryCapabilitiesFailed[] = u"Query capabilities failed.";
inline constexpr WCHAR kFullSpeedPort[] = u"Running on full speed port, functionality reduced.";
inline constexpr WCHAR kSetupMessagePathFailed[] = u"Setup msg path failed.";
inline constexpr WCHAR kPluginNullInterface[] = u"Plugin returned NULL interface.";
inline constexpr WCHAR kPluginVersionMismatch[] = u"Plugin interface version mismatch.";
inline constexpr WCHAR kPluginCreateFailed[] = u"Plugin OnCreate failed.";
inline constexpr WCHAR kGetDeviceInfoFailed[] = u"Get DI record failed.";
inline constexpr WCHAR kNoMoreBootAttempts[] = u"No more boot attempts.";
inline constexpr WCHAR kBootLoaderDownloadFailed[] = u"L2 download failed.";
inline constexpr WCHAR kApplicationDownloadFailed[] = u"APP download failed.";
inline constexpr WCHAR kSetEndpointConfigFailed[] = u"Set EP cfg failed.";
inline constexpr WCHAR kFpgaDownloadFailed[] = u"FPGA download failed.";
inline constexpr WCHAR kNoBootLoaderImage[] = u"No L2 image.";
inline constexpr WCHAR kNoApplicationImage[] = u"No APP image.";
inline constexpr WCHAR kNoFpgaImage[] = u"No FPGA image.";
inline constexpr WCHAR kFirmwareFileNotFound[] = u"Firmware file not found.";
inline constexpr WCHAR kFpgaFileNotFound[] = u"FPGA image file not found.";
// The boot's progress (information).
inline constexpr WCHAR kBootRetryArmed[] =
    u"New interface: the boot begins after the retry interval.";
inline constexpr WCHAR kBootLoaderDownloaded[] = u"Boot loader downloaded.";
inline constexpr WCHAR kFpgaDownloaded[] = u"FPGA image downloaded.";
inline constexpr WCHAR kApplicationDownloaded[] = u"Application firmware downloaded.";
inline constexpr WCHAR kFirmwareRestartRequested[] = u"Firmware restart requested.";
inline constexpr WCHAR kApplicationReadyFormat[] = u"Application firmware %u.%u.%u ready.";
} // namespace log_text
