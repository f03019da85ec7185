// The driver's installation as tests and the machine run it: the firmware image files in
// "\SystemRoot\system32\drivers\", the service key with its "Parameters" (and the
// "Settings" values only an installation provides), and the driver package that the PnP
// manager applies to each new Quintara device (hardware id, service, device-key defaults).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "peers/installer/firmware_images.h"
#include "peers/quintara/quintara_config.h"
#include "platform/kernel/ntstatus.h"
#include "platform/kernel/registry_store.h"

namespace peers::installer {

inline constexpr char16_t kServiceName[] = u"qxquintara_x64";
inline constexpr char16_t kServiceKey[] = u"SYSTEM\\CurrentControlSet\\Services\\qxquintara_x64";
inline constexpr char16_t kDriverImagePath[] =
    u"\\SystemRoot\\system32\\drivers\\qxquintara_x64.sys";
// The product's folder, which holds the programs the driver package ships beside the driver.
inline constexpr char16_t kProductFolder[] = u"C:\\Program Files\\Quintara";
// Where the shell finds an installed program by its file name.
inline constexpr char16_t kAppPathsKey[] =
    u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths";

// Faults an installation can carry for one image.
struct ImageFaults {
    bool wrongCrc = false;         // the registry's CRC value does not match the file
    bool corrupt = false;          // the file is well formed and matches its CRC, the image inside
                                   // is damaged (the interface refuses it)
    bool missingFile = false;      // the registry names a file that is not written
    HexFault hex = HexFault::None; // the HEX file's text is damaged (code images)
};

struct InstallOptions {
    std::vector<std::uint32_t> boards{quintara::kQuintaraBoardId};
    std::uint16_t vendorId = quintara::kQuintaraVendorId;
    std::uint16_t productId = quintara::kQuintaraProductId;

    // Image files and what they hold.
    std::u16string bootLoaderFile = u"qxquintara_l2bl.hex";
    std::u16string applicationFile = u"qxquintara_app.hex";
    std::u16string fpgaFile = u"qxquintara_fpga.bit";
    quintara::FirmwareVersion bootLoaderVersion = quintara::kQuintaraFirmware;
    quintara::FirmwareVersion applicationVersion = quintara::kQuintaraFirmware;
    std::uint8_t applicationStage = quintara::boot_stage::kApplication;
    std::uint8_t protocol = quintara::kQuintaraProtocol;
    std::uint16_t fpgaId = quintara::kQuintaraFpgaId;
    std::uint32_t bootLoaderBytes = 2048;
    std::uint32_t applicationBytes = 4096;
    std::uint32_t fpgaBytes = 20000;
    ImageFaults bootLoaderFaults;
    ImageFaults applicationFaults;
    ImageFaults fpgaFaults;

    // Service "Parameters".
    bool enableImageCrcCheck = true;
    bool enableDefaultInterface = true;
    std::u16string customInterfaceGuid; // "{...}"; empty: not written

    // Device key.
    // "BootCounter" in the device-key defaults, as an installation that resets the
    // interface's boot attempts writes it; unset, a new device key has none (a new interface).
    std::optional<std::uint32_t> bootCounter;
    bool enableKsInstance = true;
    std::u16string ksEnumeratorName = u"QXQUINTARA";
    std::u16string ksDeviceDescription = u"Quintara USB Audio";

    // The programs shipped beside the driver (the diagnostics tool), in the product folder,
    // each registered under "App Paths\<name>" (default value its path, "Path" the folder).
    std::vector<std::u16string> programs{u"zentorspy.exe"};
};

struct InstalledImage {
    FirmwareImage image;
    std::u16string fileName;
    std::u16string path;           // kernel path of the file
    std::uint32_t registryCrc = 0; // the CRC value the device key carries
    bool written = false;
};

struct DriverPackage {
    std::u16string serviceName;
    std::vector<std::u16string> hardwareIds; // "USB\VID_xxxx&PID_xxxx"
    // Defaults of a new device instance's hardware key, as .reg text relative to that key
    // (sections "[HKR]" and "[HKR\...]"; RebaseRegText makes it loadable).
    std::string deviceKeyDefaults;
};

struct InstallResult {
    NTSTATUS status = STATUS_SUCCESS;   // the first failure; nothing after it was done
    std::vector<InstalledImage> images; // boot loader, application, bitstream
    DriverPackage package;
    std::vector<std::u16string> programs; // the paths of the programs installed
};

// Generates the images (without writing anything).
std::vector<InstalledImage> MakeInstalledImages(const InstallOptions& options);
DriverPackage MakeDriverPackage(const InstallOptions& options,
                                const std::vector<InstalledImage>& images);

// Runs the installation on the current machine (kernel file routines, current registry).
InstallResult Install(const InstallOptions& options = {});

// What the PnP manager does with the package for a new device instance: writes its
// device-key defaults below HKEY_LOCAL_MACHINE\<keyBelowMachine>.
NTSTATUS ApplyDeviceKeyDefaults(platform::kernel::RegistryStore& registry,
                                const DriverPackage& package, std::u16string_view keyBelowMachine);

} // namespace peers::installer
