#include "peers/installer/installer.h"

#include "peers/installer/hw_setup_defaults.h"
#include "peers/installer/reg_values.h"
#include "peers/installer/system_files.h"
#include "platform/base/wide_format.h"

namespace peers::installer {
namespace {

using platform::kernel::RegistryRoot;
using quintara::ImageKind;

const ImageFaults& FaultsOf(const InstallOptions& o, ImageKind kind) {
    switch (kind) {
    case ImageKind::BootLoader:
        return o.bootLoaderFaults;
    case ImageKind::Application:
        return o.applicationFaults;
    case ImageKind::FpgaBitstream:
        break;
    }
    return o.fpgaFaults;
}

std::vector<RegKey> DeviceKeyDefaults(const InstallOptions& o,
                                      const std::vector<InstalledImage>& images) {
    // The KS child's switch and names sit in the device key itself, where the driver's start
    // reads them; its "Settings" subkey holds only what the driver writes.
    std::vector<platform::kernel::RegistryValue> root = {
        Dword(u"EnableKsInstance", o.enableKsInstance ? 1 : 0),
        String(u"KsEnumeratorName", o.ksEnumeratorName),
        String(u"KsDeviceDescription", o.ksDeviceDescription)};
    if (o.bootCounter)
        root.push_back(Dword(u"BootCounter", *o.bootCounter));
    std::vector<RegKey> keys = {{RegistryRoot::LocalMachine, u"", root}};
    for (auto& k : HwSetupDefaults())
        keys.push_back(std::move(k));

    static constexpr const char16_t* kNames[3][2] = {{u"L2BlImage", u"L2BlImageCRC"},
                                                     {u"AppImage", u"AppImageCRC"},
                                                     {u"FpgaImage", u"FpgaImageCRC"}};
    for (const std::uint32_t board : o.boards) {
        RegKey key{RegistryRoot::LocalMachine,
                   platform::base::WideStringFormat(u"BoardID\\%08X", board),
                   {}};
        for (std::size_t i = 0; i < images.size() && i < 3; ++i) {
            key.values.push_back(String(kNames[i][0], images[i].fileName));
            key.values.push_back(Dword(kNames[i][1], images[i].registryCrc));
        }
        keys.push_back(std::move(key));
    }
    return keys;
}

NTSTATUS WriteServiceKey(platform::kernel::RegistryStore& r, const InstallOptions& o) {
    const std::u16string service(kServiceKey);
    const std::u16string parameters = service + u"\\Parameters";
    const std::u16string settings = parameters + u"\\Settings";
    NTSTATUS status = r.SetString(RegistryRoot::LocalMachine, service, u"ImagePath",
                                  kDriverImagePath, REG_EXPAND_SZ);
    auto dword = [&](const std::u16string& key, const char16_t* name, DWORD value) {
        if (NT_SUCCESS(status))
            status = r.SetDword(RegistryRoot::LocalMachine, key, name, value);
    };
    dword(service, u"Type", 1);         // kernel driver
    dword(service, u"Start", 3);        // on demand (PnP)
    dword(service, u"ErrorControl", 1); // normal
    dword(parameters, u"EnableDefaultInterface", o.enableDefaultInterface ? 1 : 0);
    dword(parameters, u"EnableImageCrcCheck", o.enableImageCrcCheck ? 1 : 0);
    if (NT_SUCCESS(status) && !o.customInterfaceGuid.empty())
        status = r.SetString(RegistryRoot::LocalMachine, parameters, u"CustomInterfaceGuid",
                             o.customInterfaceGuid);
    // The transfer lengths are never written by the driver: they come from the installation.
    static constexpr DWORD kTransferMs[6] = {1, 2, 4, 8, 12, 16};
    for (unsigned i = 0; i < 6; ++i)
        dword(settings, platform::base::WideStringFormat(u"StrmBufSizeVal%u", i).c_str(),
              kTransferMs[i]);
    return status;
}

} // namespace

std::vector<InstalledImage> MakeInstalledImages(const InstallOptions& o) {
    const struct {
        ImageKind kind;
        const std::u16string& file;
        quintara::FirmwareVersion version;
        std::uint8_t stage;
        std::uint32_t bytes;
    } specs[] = {
        {ImageKind::BootLoader, o.bootLoaderFile, o.bootLoaderVersion,
         quintara::boot_stage::kBootLoader, o.bootLoaderBytes},
        {ImageKind::Application, o.applicationFile, o.applicationVersion, o.applicationStage,
         o.applicationBytes},
        {ImageKind::FpgaBitstream, o.fpgaFile, o.applicationVersion, 0, o.fpgaBytes},
    };
    std::vector<InstalledImage> images;
    for (const auto& s : specs) {
        const ImageFaults& faults = FaultsOf(o, s.kind);
        InstalledImage i;
        i.image = MakeImage({s.kind, s.version, s.stage, o.protocol, o.fpgaId, s.bytes,
                             faults.corrupt, faults.hex});
        i.fileName = s.file;
        i.path = std::u16string(kDriversFolder) + s.file;
        i.registryCrc = faults.wrongCrc ? i.image.fileCrc ^ 0x00000001u : i.image.fileCrc;
        images.push_back(std::move(i));
    }
    return images;
}

DriverPackage MakeDriverPackage(const InstallOptions& o,
                                const std::vector<InstalledImage>& images) {
    DriverPackage p;
    p.serviceName = kServiceName;
    p.hardwareIds.push_back(
        platform::base::WideStringFormat(u"USB\\VID_%04X&PID_%04X", o.vendorId, o.productId));
    p.deviceKeyDefaults = RelativeRegText(DeviceKeyDefaults(o, images));
    return p;
}

namespace {

// The shipped programs' "App Paths" keys; their paths.
NTSTATUS RegisterPrograms(platform::kernel::RegistryStore& r, const InstallOptions& o,
                          std::vector<std::u16string>* paths) {
    for (const std::u16string& name : o.programs) {
        if (name.empty() || name.find_first_of(u"\\/:") != std::u16string::npos)
            return STATUS_OBJECT_NAME_INVALID;
        const std::u16string key = std::u16string(kAppPathsKey) + u"\\" + name;
        const std::u16string path = std::u16string(kProductFolder) + u"\\" + name;
        NTSTATUS status = r.SetString(RegistryRoot::LocalMachine, key, u"", path);
        if (NT_SUCCESS(status))
            status = r.SetString(RegistryRoot::LocalMachine, key, u"Path", kProductFolder);
        if (!NT_SUCCESS(status))
            return status;
        paths->push_back(path);
    }
    return STATUS_SUCCESS;
}

} // namespace

InstallResult Install(const InstallOptions& options) {
    InstallResult result;
    result.images = MakeInstalledImages(options);
    result.package = MakeDriverPackage(options, result.images);
    for (auto& i : result.images) {
        if (FaultsOf(options, i.image.spec.kind).missingFile)
            continue;
        result.status = WriteDriversFile(i.fileName, i.image.file);
        if (!NT_SUCCESS(result.status))
            return result;
        i.written = true;
    }
    result.status = WriteServiceKey(platform::kernel::CurrentRegistry(), options);
    if (NT_SUCCESS(result.status))
        result.status =
            RegisterPrograms(platform::kernel::CurrentRegistry(), options, &result.programs);
    return result;
}

NTSTATUS ApplyDeviceKeyDefaults(platform::kernel::RegistryStore& registry,
                                const DriverPackage& package, std::u16string_view keyBelowMachine) {
    const auto loaded =
        registry.LoadText(RebaseRegText(package.deviceKeyDefaults, keyBelowMachine));
    return loaded.status;
}

} // namespace peers::installer
