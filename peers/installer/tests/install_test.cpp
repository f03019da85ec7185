// The installation on a machine: image files and registry values, read back through the
// kernel's file and registry routines, the device-key defaults of the driver package, and
// the installation faults.
#include <gtest/gtest.h>
#include <ostream>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "peers/installer/installer.h"
#include "peers/installer/intel_hex.h"
#include "peers/installer/reg_values.h"
#include "peers/installer/system_files.h"
#include "peers/quintara/crc32.h"
#include "platform/kernel/files_zw.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/registry_zw.h"
#include "platform/kernel/tests/files_test_folder.h"
#include "platform/kernel/wdm.h"
#include "platform/sched/scheduler.h"
#include "zentor_rates.h"

namespace peers::installer {
namespace {

using platform::kernel::RegistryValue;
using quintara::ImageKind;

constexpr char16_t kDeviceKey[] =
    u"SYSTEM\\CurrentControlSet\\Enum\\USB\\VID_3A51&PID_0510\\51A0000000000001\\Device Parameters";

UNICODE_STRING Counted(const std::u16string& s) {
    return UNICODE_STRING{USHORT(s.size() * 2), USHORT(s.size() * 2), const_cast<PWSTR>(s.data())};
}

class Installation : public testing::Test {
protected:
    Installation() : kernel_(scheduler_, {1, root_.Path()}) {}

    // A file's bytes through the kernel's file routines; nullopt when it cannot be opened.
    std::optional<std::vector<std::uint8_t>> ReadFile(const std::u16string& path) {
        UNICODE_STRING name = Counted(path);
        OBJECT_ATTRIBUTES oa;
        InitializeObjectAttributes(&oa, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr,
                                   nullptr);
        HANDLE h = nullptr;
        IO_STATUS_BLOCK io{};
        if (!NT_SUCCESS(ZwOpenFile(&h, GENERIC_READ | SYNCHRONIZE, &oa, &io, FILE_SHARE_READ,
                                   FILE_SYNCHRONOUS_IO_NONALERT | FILE_NON_DIRECTORY_FILE)))
            return std::nullopt;
        std::vector<std::uint8_t> bytes;
        std::uint8_t chunk[4096];
        while (NT_SUCCESS(ZwReadFile(h, nullptr, nullptr, nullptr, &io, chunk, sizeof chunk,
                                     nullptr, nullptr)) &&
               io.Information != 0)
            bytes.insert(bytes.end(), chunk, chunk + io.Information);
        ZwClose(h);
        return bytes;
    }

    // A value below HKEY_LOCAL_MACHINE through the kernel's registry routines.
    std::optional<RegistryValue> Value(const std::u16string& key, const std::u16string& name) {
        const std::u16string kernelName = u"\\Registry\\Machine\\" + key;
        UNICODE_STRING keyName = Counted(kernelName);
        OBJECT_ATTRIBUTES oa;
        InitializeObjectAttributes(&oa, &keyName, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr,
                                   nullptr);
        HANDLE h = nullptr;
        if (!NT_SUCCESS(ZwOpenKey(&h, KEY_READ, &oa)))
            return std::nullopt;
        UNICODE_STRING valueName = Counted(name);
        alignas(8) std::uint8_t buffer[1024];
        ULONG length = 0;
        const NTSTATUS status = ZwQueryValueKey(h, &valueName, KeyValuePartialInformation, buffer,
                                                sizeof buffer, &length);
        ZwClose(h);
        if (!NT_SUCCESS(status))
            return std::nullopt;
        const auto* info = reinterpret_cast<const KEY_VALUE_PARTIAL_INFORMATION*>(buffer);
        return RegistryValue{name, info->Type,
                             std::vector<BYTE>(info->Data, info->Data + info->DataLength)};
    }

    std::optional<std::uint32_t> Dword(const std::u16string& key, const std::u16string& name) {
        const auto v = Value(key, name);
        if (!v || v->type != REG_DWORD || v->data.size() != 4)
            return std::nullopt;
        return std::uint32_t(v->data[0]) | std::uint32_t(v->data[1]) << 8 |
               std::uint32_t(v->data[2]) << 16 | std::uint32_t(v->data[3]) << 24;
    }

    std::optional<std::u16string> Text(const std::u16string& key, const std::u16string& name,
                                       ULONG type = REG_SZ) {
        const auto v = Value(key, name);
        if (!v || v->type != type || v->data.size() < 2)
            return std::nullopt;
        std::u16string text;
        for (std::size_t i = 0; i + 1 < v->data.size(); i += 2)
            text.push_back(static_cast<char16_t>(v->data[i] | v->data[i + 1] << 8));
        while (!text.empty() && text.back() == 0)
            text.pop_back();
        return text;
    }

    InstallResult InstallAndApply(const InstallOptions& options = {}) {
        InstallResult r = Install(options);
        EXPECT_EQ(r.status, STATUS_SUCCESS);
        EXPECT_EQ(ApplyDeviceKeyDefaults(kernel_.Registry(), r.package, kDeviceKey),
                  STATUS_SUCCESS);
        return r;
    }

    platform::kernel::tests::TestFolder root_;
    platform::sched::Scheduler scheduler_{platform::sched::ClockMode::Virtual};
    platform::kernel::Kernel kernel_;
};

TEST_F(Installation, WritesTheImagesTheServiceKeyAndTheDeviceKeyDefaults) {
    const InstallResult r = InstallAndApply();
    ASSERT_EQ(r.images.size(), 3u);

    const std::u16string board = std::u16string(kDeviceKey) + u"\\BoardID\\00020510";
    const struct {
        const char16_t* name;
        const char16_t* crc;
        const char16_t* file;
    } values[] = {{u"L2BlImage", u"L2BlImageCRC", u"qxquintara_l2bl.hex"},
                  {u"AppImage", u"AppImageCRC", u"qxquintara_app.hex"},
                  {u"FpgaImage", u"FpgaImageCRC", u"qxquintara_fpga.bit"}};
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const auto file =
            ReadFile(u"\\SystemRoot\\system32\\drivers\\" + std::u16string(values[i].file));
        ASSERT_TRUE(file);
        EXPECT_EQ(*file, r.images[i].image.file);
        EXPECT_EQ(Text(board, values[i].name), values[i].file);
        EXPECT_EQ(Dword(board, values[i].crc), quintara::Crc32(*file));
    }

    const std::u16string service(kServiceKey);
    EXPECT_EQ(Text(service, u"ImagePath", REG_EXPAND_SZ),
              u"\\SystemRoot\\system32\\drivers\\qxquintara_x64.sys");
    EXPECT_EQ(Dword(service, u"Type"), 1u);
    EXPECT_EQ(Dword(service, u"Start"), 3u);
    EXPECT_EQ(Dword(service, u"ErrorControl"), 1u);
    EXPECT_EQ(Dword(service + u"\\Parameters", u"EnableDefaultInterface"), 1u);
    EXPECT_EQ(Dword(service + u"\\Parameters", u"EnableImageCrcCheck"), 1u);
    EXPECT_FALSE(Value(service + u"\\Parameters", u"CustomInterfaceGuid"));
    const std::uint32_t transferMs[6] = {1, 2, 4, 8, 12, 16};
    for (unsigned i = 0; i < 6; ++i)
        EXPECT_EQ(Dword(service + u"\\Parameters\\Settings",
                        u"StrmBufSizeVal" + std::u16string(1, char16_t(u'0' + i))),
                  transferMs[i]);
    EXPECT_FALSE(Value(service + u"\\Parameters\\Settings", u"CurrentSampleRate"));

    const std::u16string device(kDeviceKey);
    EXPECT_EQ(Dword(device, u"EnableKsInstance"), 1u);
    EXPECT_EQ(Text(device, u"KsEnumeratorName"), u"QXQUINTARA");
    EXPECT_EQ(Text(device, u"KsDeviceDescription"), u"Quintara USB Audio");
    // Only in the device key, where the driver reads them.
    EXPECT_FALSE(Value(device + u"\\Settings", u"KsEnumeratorName"));
    EXPECT_FALSE(Value(device + u"\\Settings", u"KsDeviceDescription"));
    // The boot counter belongs to the driver: a new device has none.
    EXPECT_FALSE(Value(device, u"BootCounter"));
    EXPECT_EQ(Dword(device + u"\\HwSetup\\Settings", u"Flags"), 0x80000000u);
    EXPECT_EQ(Dword(device + u"\\HwSetup\\MIDI_I0", u"Type"), 20u);
    EXPECT_EQ(Dword(device + u"\\HwSetup\\MIDI_O0", u"Type"), 20u);
}

// Reads one port entry as the driver does: a missing key or Type is an empty entry.
std::pair<std::uint32_t, std::uint32_t> Entry(std::optional<std::uint32_t> type,
                                              std::optional<std::uint32_t> flags) {
    return {type.value_or(0), type ? flags.value_or(0) : 0};
}

TEST_F(Installation, EveryRateHasALayoutTheStreamsCanCarry) {
    InstallAndApply();
    const std::u16string hw = std::u16string(kDeviceKey) + u"\\HwSetup\\";
    for (const auto& rate : kZentorRateTable) {
        const std::u16string rateKey = hw + platform::base::FromUtf8(std::to_string(rate.Rate));
        SCOPED_TRACE(rate.Rate);
        const auto setup = Text(rateKey, u"SetupId");
        ASSERT_TRUE(setup);
        EXPECT_EQ(Dword(rateKey, u"MCLK_CLKIN_DIV"), rate.DefaultMclkClkinDiv);
        EXPECT_EQ(Dword(rateKey, u"BCLK_MCLK_DIV"), rate.DefaultBclkMclkDiv);
        const std::u16string layout = hw + *setup + u"\\";
        auto port = [&](const char16_t* prefix, unsigned i) {
            const std::u16string key = layout + prefix + char16_t(u'0' + i % 10);
            return Entry(Dword(key, u"Type"), Dword(key, u"Flags"));
        };
        unsigned inputs = 0, outputs = 0, spdifIn = 0, spdifOut = 0, dsd = 0;
        for (unsigned j = 0; j < rate.I2sPortEntries && j < 10; ++j) {
            const auto in = port(u"I2S_I", j), out = port(u"I2S_O", j);
            // A DSD slot is DSD in both directions; DSD only at DSD rates.
            EXPECT_EQ(in.first == 2, out.first == 2) << j;
            for (const auto& e : {in, out}) {
                EXPECT_TRUE(e.first == 0 || e.first == (ZentorIsDsdRate(rate.Rate) ? 2u : 1u));
                dsd += e.first == 2;
            }
            inputs += in.first != 0;
            outputs += out.first != 0;
        }
        for (unsigned j = 0; j < rate.SpdifPortEntries; ++j) {
            const auto in = port(u"SPDIF_I", j), out = port(u"SPDIF_O", j);
            EXPECT_TRUE(in.first == 0 || in.first == 10);
            EXPECT_TRUE(out.first == 0 || out.first == 10);
            spdifIn += in.first != 0;
            spdifOut += out.first != 0;
        }
        EXPECT_GE(inputs, 2u);
        EXPECT_GE(outputs, 2u);
        EXPECT_EQ(dsd != 0, ZentorIsDsdRate(rate.Rate));
        // The first input pair is the phono-capable one at every PCM rate.
        if (!ZentorIsDsdRate(rate.Rate)) {
            EXPECT_EQ(port(u"I2S_I", 0), std::make_pair(1u, 0x80000000u));
        }
        // Packets stay within 256 quadlets (an S/PDIF input takes one or two pairs).
        const std::uint32_t s = rate.MaxFramesPerMicroframe;
        const std::uint32_t k = spdifIn > 0 && inputs >= 8 && s > 12 ? 1 : 2;
        EXPECT_LE(1 + s * 2 * (inputs + k * spdifIn), 256u);
        EXPECT_LE(1 + s * 2 * (outputs + spdifOut), 256u);
    }
}

TEST_F(Installation, ThePackageNamesTheDeviceTheServiceAndItsKeyDefaults) {
    InstallOptions options;
    options.boards = {0x00020510, 0x00001A2B};
    const InstallResult r = Install(options);
    EXPECT_EQ(r.package.serviceName, u"qxquintara_x64");
    EXPECT_EQ(r.package.hardwareIds, std::vector<std::u16string>{u"USB\\VID_3A51&PID_0510"});
    const std::string& text = r.package.deviceKeyDefaults;
    EXPECT_EQ(text.rfind("Windows Registry Editor Version 5.00\r\n", 0), 0u);
    EXPECT_NE(text.find("[HKR]\r\n\"EnableKsInstance\"=dword:00000001\r\n"), std::string::npos);
    EXPECT_NE(text.find("[HKR\\HwSetup\\48000]\r\n\"SetupId\"=\"Analog2x3Spdif\"\r\n"),
              std::string::npos);
    EXPECT_NE(text.find("[HKR\\BoardID\\00001A2B]\r\n\"L2BlImage\"=\"qxquintara_l2bl.hex\""),
              std::string::npos);
    EXPECT_EQ(text.find("HKEY_"), std::string::npos);

    // Applied to a device key, both boards name the same images.
    ASSERT_EQ(ApplyDeviceKeyDefaults(kernel_.Registry(), r.package, kDeviceKey), STATUS_SUCCESS);
    for (const char16_t* board : {u"00020510", u"00001A2B"})
        EXPECT_EQ(Dword(std::u16string(kDeviceKey) + u"\\BoardID\\" + board, u"AppImageCRC"),
                  r.images[1].image.fileCrc);
}

struct FaultCase {
    const char* name;
    ImageKind kind;
    ImageFaults faults;
};

// Names the case in test listings (its bytes would change from run to run).
void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.name;
}

class InstallationFault : public Installation, public testing::WithParamInterface<FaultCase> {};

TEST_P(InstallationFault, LeavesExactlyThatImageDamaged) {
    const FaultCase& c = GetParam();
    InstallOptions options;
    (c.kind == ImageKind::BootLoader    ? options.bootLoaderFaults
     : c.kind == ImageKind::Application ? options.applicationFaults
                                        : options.fpgaFaults) = c.faults;
    const InstallResult r = InstallAndApply(options);
    const std::u16string board = std::u16string(kDeviceKey) + u"\\BoardID\\00020510";
    const char16_t* crcNames[3] = {u"L2BlImageCRC", u"AppImageCRC", u"FpgaImageCRC"};
    for (std::size_t i = 0; i < 3; ++i) {
        const bool hit = static_cast<std::size_t>(c.kind) - 1 == i;
        SCOPED_TRACE(i);
        const auto file = ReadFile(r.images[i].path);
        EXPECT_EQ(file.has_value(), !(hit && c.faults.missingFile));
        EXPECT_EQ(r.images[i].written, file.has_value());
        const auto crc = Dword(board, crcNames[i]);
        ASSERT_TRUE(crc);
        EXPECT_EQ(*crc == r.images[i].image.fileCrc, !(hit && c.faults.wrongCrc));
        if (file) {
            EXPECT_EQ(quintara::Crc32(*file), r.images[i].image.fileCrc);
        }
        EXPECT_EQ(quintara::CheckImage(r.images[i].image.image, nullptr) ==
                      quintara::ImageCheck::Ok,
                  !(hit && c.faults.corrupt));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InstallationFault,
    testing::Values(FaultCase{"WrongBootLoaderCrc", ImageKind::BootLoader, {true, false, false}},
                    FaultCase{"CorruptApplication", ImageKind::Application, {false, true, false}},
                    FaultCase{"MissingBitstream", ImageKind::FpgaBitstream, {false, false, true}},
                    FaultCase{"WrongBitstreamCrc", ImageKind::FpgaBitstream, {true, false, false}}),
    [](const testing::TestParamInfo<FaultCase>& info) { return info.param.name; });

struct HexFaultCase {
    const char* name;
    HexFault fault;
    // What a strict reader finds in the damaged text: nothing (refused), or the record the
    // fault added.
    std::optional<HexRecord> added;
};

// Names the case in test listings (its bytes would change from run to run).
void PrintTo(const HexFaultCase& c, std::ostream* os) {
    *os << c.name;
}

class InstallationHexFault : public Installation,
                             public testing::WithParamInterface<HexFaultCase> {};

TEST_P(InstallationHexFault, DamagesTheTextOnlyAndTheRegistryCarriesItsCrc) {
    const HexFaultCase& c = GetParam();
    InstallOptions options;
    options.bootLoaderFaults.hex = c.fault;
    const InstallResult r = InstallAndApply(options);
    const InstalledImage& loader = r.images[0];
    const auto file = ReadFile(loader.path);
    ASSERT_TRUE(file);
    EXPECT_EQ(*file, loader.image.file);
    EXPECT_EQ(Dword(std::u16string(kDeviceKey) + u"\\BoardID\\00020510", u"L2BlImageCRC"),
              quintara::Crc32(*file))
        << "a loader's CRC check passes: the text is what it must refuse";
    EXPECT_EQ(quintara::CheckImage(loader.image.image, nullptr), quintara::ImageCheck::Ok);

    const std::string text(file->begin(), file->end());
    const std::string intact = WriteIntelHex(loader.image.image, loader.image.address);
    EXPECT_NE(text, intact);
    const auto records = ReadIntelHex(text);
    ASSERT_EQ(records.has_value(), c.added.has_value());
    if (!records)
        return;
    const auto intactRecords = ReadIntelHex(intact);
    ASSERT_TRUE(intactRecords);
    ASSERT_EQ(records->size(), intactRecords->size() + 1);
    const auto added = std::find_if(records->begin(), records->end(), [&](const HexRecord& rec) {
        return rec.type == c.added->type && rec.address == c.added->address &&
               rec.data == c.added->data;
    });
    EXPECT_NE(added, records->end());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InstallationHexFault,
    testing::Values(HexFaultCase{"UnknownRecordType", HexFault::UnknownRecordType,
                                 HexRecord{4, 0, {0, 0}}},
                    HexFaultCase{"BadDigit", HexFault::BadDigit, std::nullopt},
                    HexFaultCase{"NoEndRecord", HexFault::NoEndRecord, std::nullopt},
                    HexFaultCase{"BadChecksum", HexFault::BadChecksum, std::nullopt},
                    HexFaultCase{"AddressOutsideMemory", HexFault::AddressOutsideMemory,
                                 HexRecord{0, 0xE600, {0}}}),
    [](const testing::TestParamInfo<HexFaultCase>& info) { return info.param.name; });

TEST_F(Installation, ABootCounterGoesIntoTheDeviceKeyWhenAsked) {
    InstallOptions options;
    options.bootCounter = 0;
    InstallAndApply(options);
    EXPECT_EQ(Dword(kDeviceKey, u"BootCounter"), 0u);
}

TEST_F(Installation, OptionsReachTheParametersAndAReinstallReplacesTheFiles) {
    InstallOptions options;
    options.enableImageCrcCheck = false;
    options.enableDefaultInterface = false;
    options.customInterfaceGuid = u"{0B9C2C1A-7D3E-4F55-9A61-2E4C1B7D9F03}";
    options.enableKsInstance = false;
    options.applicationBytes = 8000;
    InstallAndApply(options);
    const std::u16string parameters = std::u16string(kServiceKey) + u"\\Parameters";
    EXPECT_EQ(Dword(parameters, u"EnableImageCrcCheck"), 0u);
    EXPECT_EQ(Dword(parameters, u"EnableDefaultInterface"), 0u);
    EXPECT_EQ(Text(parameters, u"CustomInterfaceGuid"), options.customInterfaceGuid);
    EXPECT_EQ(Dword(kDeviceKey, u"EnableKsInstance"), 0u);

    // A smaller application of another version replaces the file whole.
    InstallOptions again;
    again.applicationVersion = {1, 36, 0};
    again.applicationStage = 4;
    const InstallResult r = InstallAndApply(again);
    const auto file = ReadFile(r.images[1].path);
    ASSERT_TRUE(file);
    EXPECT_EQ(*file, r.images[1].image.file);
    std::vector<std::uint8_t> loaded;
    const auto records = ReadIntelHex(std::string(file->begin(), file->end()));
    ASSERT_TRUE(records);
    for (const auto& rec : *records)
        loaded.insert(loaded.end(), rec.data.begin(), rec.data.end());
    quintara::ImageMarker marker;
    ASSERT_EQ(quintara::CheckImage(loaded, &marker), quintara::ImageCheck::Ok);
    EXPECT_EQ(marker.version, (quintara::FirmwareVersion{1, 36, 0}));
    EXPECT_EQ(marker.stage, 4);
}

TEST(DriversFile, RefusesNamesThatLeaveTheFolder) {
    for (const char16_t* name : {u"", u"..\\win.ini", u"a/b", u"C:x"})
        EXPECT_EQ(WriteDriversFile(name, {}), STATUS_OBJECT_NAME_INVALID);
}

// The diagnostics tool ships with the driver: the shell finds it by its name in the product's
// folder. A program name that is not a plain file name is refused.
TEST_F(Installation, TheShippedProgramsAreFoundByTheShell) {
    const InstallResult r = InstallAndApply();
    const std::u16string path = u"C:\\Program Files\\Quintara\\zentorspy.exe";
    EXPECT_EQ(r.programs, std::vector<std::u16string>{path});
    const std::u16string key =
        u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\zentorspy.exe";
    EXPECT_EQ(Text(key, u""), path);
    EXPECT_EQ(Text(key, u"Path"), u"C:\\Program Files\\Quintara");

    for (const char16_t* name : {u"..\\zentorspy.exe", u"C:zentorspy.exe", u""}) {
        InstallOptions options;
        options.programs = {name};
        EXPECT_EQ(Install(options).status, STATUS_OBJECT_NAME_INVALID);
    }
}

} // namespace
} // namespace peers::installer
