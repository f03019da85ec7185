// The boot case table: an interface at each stage and version around the accepted ones, the
// boot counter at its limit, the device's boot records damaged, and installations whose
// images fail their checks. Each case ends booted or with a failed start, with the interface's
// own account of what it was given, the event-log texts and their status, and nothing left
// behind when the driver unloads.
#include <functional>

#include "driver/boot/tests/boot_machine.h"
#include "driver/core/status.h"

namespace boot_test {
namespace {

using peers::installer::HexFault;
using peers::quintara::ControlFault;
using peers::quintara::ControlFaultKind;
using peers::quintara::DescriptorFaultKind;
using peers::quintara::FirmwareVersion;
using peers::quintara::RequestType;
using Lines = std::vector<std::string>;
using InstallSettings = BootTest::Settings;

// What the interface reports after each download of a full boot.
const Lines kBootLoaderStarts = {"code started: stage 2, 1.35.16 (boot loader)",
                                 "re-enumerating: stage 2, 1.35.16"};
// The FPGA line still says stage 2 because the boot loader is running while the bitstream arrives.
// The stage becomes 3 only when the application's code starts.
const Lines kApplicationStarts = {"FPGA configured: stage 2, 1.35.16 (FPGA id 0x5123)",
                                  "code started: stage 3, 1.35.16 (application firmware)",
                                  "re-enumerating: stage 3, 1.35.16"};

// Builds the expected event list: the power-on line first, then a copy of each part in the order
// given. Events("stage 2, 1.35.16", {&kApplicationStarts}) yields four lines. The parts are copied
// at once, so the pointers need to be valid only during the call.
Lines Events(const std::string& poweredOn, std::initializer_list<const Lines*> then = {}) {
    Lines all = {"powered on: " + poweredOn};
    for (const Lines* part : then)
        all.insert(all.end(), part->begin(), part->end());
    return all;
}

const char16_t kLoaderDownloaded[] = u"Boot loader downloaded.";
const char16_t kFpgaDownloaded[] = u"FPGA image downloaded.";
const char16_t kApplicationDownloaded[] = u"Application firmware downloaded.";
const char16_t kReady[] = u"Application firmware 1.35.16 ready.";
const char16_t kBootFailed[] = u"Boot hardware failed.";
// The texts of a boot that downloads all three images. A case that starts further along lists only
// the texts from its own first download on.
const Texts kFullBoot = {kLoaderDownloaded, kFpgaDownloaded, kApplicationDownloaded, kReady};

// One row of the table. The setup function changes a default interface and default installation in
// place, so a row states only what differs from them. The last two members have defaults, which
// lets rows that boot leave them out.
struct BootCase {
    const char* name;
    std::function<void(QuintaraConfig&, InstallSettings&)> setup;
    bool booted;
    Lines events;                // the interface's events, in order
    Texts logs;                  // event-log texts, in order
    NTSTATUS status = 0;         // of every error entry
    bool nothingWritten = false; // no RAM write reached the interface
};
// GoogleTest finds this function through the namespace of BootCase and prints the case name in
// failure messages. Without it, the parameter would be shown as raw bytes.
void PrintTo(const BootCase& c, std::ostream* os) {
    *os << c.name;
}

class BootCases : public BootTest, public testing::WithParamInterface<BootCase> {};

// Runs one row: setup first, then the driver's installation, then the plug-in, since the later
// steps use what setup changed. The interface's events and the log texts are compared as whole
// lists, so an extra, missing or reordered entry fails the case as well.
TEST_P(BootCases, EndInTheirStateWithTheirLogAndNothingLeft) {
    const BootCase& c = GetParam();
    QuintaraConfig config;
    InstallSettings settings;
    c.setup(config, settings);
    InstallDriver(settings);
    const unsigned port = PlugWatched(config);
    // Either outcome ends the wait, and the next check decides whether it was the right one. The
    // assertion stops the test on a timeout, because the comparisons below would otherwise look at
    // a boot still under way.
    ASSERT_TRUE(RunUntil([&] { return Booted() || StateOf(port) == DeviceState::Failed; }, 10000));
    EXPECT_EQ(Booted(), c.booted);
    EXPECT_EQ(ControlDeviceExists(), c.booted) << "the control device comes with the application";
    EXPECT_EQ(DeviceEvents(), c.events);
    EXPECT_EQ(LogTexts(), c.logs);
    for (const auto& entry : K().Events().Entries()) {
        const std::string text = platform::base::ToUtf8(entry.strings[0]);
        // The top two bits of an event id are its severity: 0xE0070003 begins with binary 11, an
        // error, and 0x60070001 with 01, information. Only error entries carry the status the case
        // names, so a case with several error texts expects the same status in each.
        if (entry.eventId == 0xE0070003u) {
            EXPECT_EQ(entry.finalStatus, c.status) << text;
        } else {
            EXPECT_EQ(entry.eventId, 0x60070001u) << text << ": the boot's progress is information";
        }
        // This picks out texts such as "No L2 image.". "No more boot attempts." has the same
        // beginning but not the ending, so no board id is asked of it.
        if (text.starts_with("No ") && text.ends_with(" image.")) {
            EXPECT_EQ(entry.uniqueValue, config.boardId) << "with the board";
        }
    }
    // A missing value fails this too, because an empty optional never equals 0. CounterAtItsLimit
    // starts from 10 and so shows that the value is really reset.
    if (c.booted) {
        EXPECT_EQ(BootCounter(), 0u) << "a ready device starts the count again";
    }
    // The flag works one way only: a case that leaves it false does not claim that RAM writes took
    // place.
    if (c.nothingWritten) {
        EXPECT_TRUE(log_->VendorRequests(kRamWrite).empty());
    }
    EXPECT_EQ(log_->SentAfterVanish(), 0u);
}

// Stage 2 sets the boot loader's version and any other stage the application's, while the version
// not chosen keeps its default. The conditional yields a reference to one of the two members,
// which is why it can be assigned to.
void AtStage(QuintaraConfig& c, std::uint8_t stage, FirmwareVersion version) {
    c.stage = stage;
    (stage == 2 ? c.bootLoaderVersion : c.applicationVersion) = version;
}

// These rows set out which running firmware is kept. Stages 2 and 3 are kept only at exactly
// 1.35.16, while stage 4 is kept from 1.35.0 upwards. Any other version at these stages leads to a
// full boot that starts with the boot loader again, and not just to a new application.
INSTANTIATE_TEST_SUITE_P(
    Versions, BootCases,
    testing::Values(
        BootCase{"ApplicationAsExpected",
                 [](QuintaraConfig& c, InstallSettings&) {
                     // The accepted application causes no download, so the power-on line is the
                     // only event. No log text is expected either, whereas CounterAtItsLimit, with
                     // the same stage and version but a stored counter of 10, expects the ready
                     // text.
                     AtStage(c, 3, {1, 35, 16});
                 },
                 true,
                 Events("stage 3, 1.35.16"),
                 {}},
        BootCase{"ApplicationBelow",
                 [](QuintaraConfig& c, InstallSettings&) {
                     AtStage(c, 3, {1, 35, 15});
                 },
                 true, Events("stage 3, 1.35.15", {&kBootLoaderStarts, &kApplicationStarts}),
                 kFullBoot},
        BootCase{"ApplicationAbove",
                 [](QuintaraConfig& c, InstallSettings&) {
                     // A newer patch level is replaced just like an older one: at stage 3 the
                     // version must be equal, not merely high enough.
                     AtStage(c, 3, {1, 35, 17});
                 },
                 true, Events("stage 3, 1.35.17", {&kBootLoaderStarts, &kApplicationStarts}),
                 kFullBoot},
        BootCase{"ApplicationOfALaterLineAtStage3",
                 [](QuintaraConfig& c, InstallSettings&) {
                     // The same 1.36.0 is kept in LaterLineAbove, where the stage is 4. The two
                     // rows together show that the stage selects the rule.
                     AtStage(c, 3, {1, 36, 0});
                 },
                 true, Events("stage 3, 1.36.0", {&kBootLoaderStarts, &kApplicationStarts}),
                 kFullBoot},
        BootCase{"ApplicationOfAnotherMajor",
                 [](QuintaraConfig& c, InstallSettings&) {
                     // Only the major number differs from the accepted version, so a comparison of
                     // minor and patch alone would wrongly pass this one.
                     AtStage(c, 3, {2, 35, 16});
                 },
                 true, Events("stage 3, 2.35.16", {&kBootLoaderStarts, &kApplicationStarts}),
                 kFullBoot},
        BootCase{"LaterLineBelowItsFirstRelease",
                 [](QuintaraConfig& c, InstallSettings&) {
                     // The patch number of 99 must not make up for the lower minor number. With
                     // the next row, this brackets the lower limit of 1.35.0.
                     AtStage(c, 4, {1, 34, 99});
                 },
                 true, Events("stage 4, 1.34.99", {&kBootLoaderStarts, &kApplicationStarts}),
                 kFullBoot},
        BootCase{"LaterLineFirstRelease",
                 [](QuintaraConfig& c, InstallSettings&) {
                     AtStage(c, 4, {1, 35, 0});
                 },
                 true,
                 Events("stage 4, 1.35.0"),
                 {}},
        BootCase{"LaterLineAbove",
                 [](QuintaraConfig& c, InstallSettings&) {
                     AtStage(c, 4, {1, 36, 0});
                 },
                 true,
                 Events("stage 4, 1.36.0"),
                 {}},
        BootCase{"LaterLineOfAnotherMajor",
                 [](QuintaraConfig& c, InstallSettings&) {
                     // Minor 0 is below 35, yet the version is kept because the higher major
                     // number decides first. At stage 3 another major number leads to a full boot
                     // instead.
                     AtStage(c, 4, {2, 0, 0});
                 },
                 true,
                 Events("stage 4, 2.0.0"),
                 {}},
        BootCase{"BootLoaderAsExpected",
                 [](QuintaraConfig& c, InstallSettings&) {
                     // A matching boot loader is used as it stands, so the expected texts begin
                     // with the FPGA image and the loader's own events are absent.
                     AtStage(c, 2, {1, 35, 16});
                 },
                 true,
                 Events("stage 2, 1.35.16", {&kApplicationStarts}),
                 {kFpgaDownloaded, kApplicationDownloaded, kReady}},
        BootCase{"BootLoaderBelow",
                 [](QuintaraConfig& c, InstallSettings&) {
                     // A boot loader of another version is itself replaced before it is used for
                     // the FPGA and the application, so the whole sequence is expected although
                     // the device already runs at stage 2.
                     AtStage(c, 2, {1, 35, 15});
                 },
                 true, Events("stage 2, 1.35.15", {&kBootLoaderStarts, &kApplicationStarts}),
                 kFullBoot},
        BootCase{"BootLoaderAbove",
                 [](QuintaraConfig& c, InstallSettings&) {
                     AtStage(c, 2, {1, 35, 17});
                 },
                 true, Events("stage 2, 1.35.17", {&kBootLoaderStarts, &kApplicationStarts}),
                 kFullBoot},
        BootCase{"BootLoaderOfAnotherMajor",
                 [](QuintaraConfig& c, InstallSettings&) {
                     AtStage(c, 2, {2, 35, 16});
                 },
                 true, Events("stage 2, 2.35.16", {&kBootLoaderStarts, &kApplicationStarts}),
                 kFullBoot},
        BootCase{"Rom", [](QuintaraConfig& c, InstallSettings&) { c.stage = 1; }, true,
                 Events("stage 1, 1.0.0", {&kBootLoaderStarts, &kApplicationStarts}), kFullBoot},
        BootCase{"ParkedFirmware",
                 [](QuintaraConfig& c, InstallSettings&) { c.stage = 5; },
                 true,
                 []() {
                     // Stage 5 is not booted from directly. The controller is first restarted into
                     // stage 1, and the full boot follows from there, which adds two events in
                     // front and one log text. The lambda is called on the spot so that this part
                     // can have a name and be passed by address.
                     static const Lines restart = {
                         "code started: stage 1, 1.0.0 (controller restarted)",
                         "re-enumerating: stage 1, 1.0.0"};
                     return Events("stage 5, 1.35.16",
                                   {&restart, &kBootLoaderStarts, &kApplicationStarts});
                 }(),
                 {u"Firmware restart requested.", kLoaderDownloaded, kFpgaDownloaded,
                  kApplicationDownloaded, kReady}}),
    [](const auto& info) { return std::string(info.param.name); });

// These rows damage or alter what the driver learns about the device before any image matters.
// Where the last member is true, the start must also fail without a single RAM write.
INSTANTIATE_TEST_SUITE_P(
    DeviceRecords, BootCases,
    testing::Values(BootCase{"CounterAtItsLimit",
                             [](QuintaraConfig& c, InstallSettings& s) {
                                 c.stage = 3;
                                 // A counter of 10 still permits the start and 11, in the next
                                 // row, does not, so the limit itself is included.
                                 s.bootCounter = 10;
                             },
                             true,
                             Events("stage 3, 1.35.16"),
                             {kReady}},
                    BootCase{"CounterAboveItsLimit",
                             [](QuintaraConfig& c, InstallSettings& s) {
                                 c.stage = 3;
                                 // The application is at the accepted stage and version here, yet
                                 // the start is refused: a counter over the limit outweighs
                                 // firmware that would otherwise be kept.
                                 s.bootCounter = 11;
                             },
                             false,
                             Events("stage 3, 1.35.16"),
                             {u"No more boot attempts.", kBootFailed},
                             AsNtStatus(ZENTOR_STATUS_ABORTED)},
                    BootCase{
                        "StringTableWithoutLanguages",
                        [](QuintaraConfig& c, InstallSettings&) {
                            c.stage = 3;
                            // The application is running, but the start is still expected to end
                            // with the status for no firmware once the string table offers no
                            // language.
                            c.faults.descriptors.push_back({DescriptorFaultKind::NoLanguages, 0});
                        },
                        false,
                        Events("stage 3, 1.35.16"),
                        {kBootFailed},
                        AsNtStatus(ZENTOR_STATUS_NO_FIRMWARE)},
                    BootCase{"WrongMagic",
                             [](QuintaraConfig& c, InstallSettings&) {
                                 c.stage = 1;
                                 // This row and ShortBootStatusRecord expect only the closing
                                 // text, so the status in the entry is what tells the two failures
                                 // apart.
                                 c.faults.boot.wrongMagic = true;
                             },
                             false,
                             Events("stage 1, 1.0.0"),
                             {kBootFailed},
                             AsNtStatus(ZENTOR_STATUS_MAGIC_MISMATCH),
                             true},
                    BootCase{"ShortDeviceInfoRecord",
                             [](QuintaraConfig& c, InstallSettings&) {
                                 c.stage = 1;
                                 // A short answer to vendor request 0x03 adds a text of its own
                                 // before the closing one. The same kind of fault on request 0x01,
                                 // in the next row, does not.
                                 c.faults.control.push_back(
                                     {RequestType::Vendor, 0x03, ControlFaultKind::Short, 127, 0});
                             },
                             false,
                             Events("stage 1, 1.0.0"),
                             {u"Get DI record failed.", kBootFailed},
                             AsNtStatus(ZENTOR_STATUS_LENGTH_MISMATCH),
                             true},
                    BootCase{"ShortBootStatusRecord",
                             [](QuintaraConfig& c, InstallSettings&) {
                                 c.stage = 1;
                                 c.faults.control.push_back(
                                     {RequestType::Vendor, 0x01, ControlFaultKind::Short, 7, 0});
                             },
                             false,
                             Events("stage 1, 1.0.0"),
                             {kBootFailed},
                             AsNtStatus(ZENTOR_STATUS_LENGTH_MISMATCH),
                             true},
                    BootCase{"UnknownStage",
                             [](QuintaraConfig& c, InstallSettings&) {
                                 c.stage = 3;
                                 // Only the stage reported to the driver is changed. The interface
                                 // really runs stage 3, which is why its power-on event still says
                                 // so.
                                 c.faults.boot.reportedStage = 6;
                             },
                             false,
                             Events("stage 3, 1.35.16"),
                             {kBootFailed},
                             AsNtStatus(ZENTOR_STATUS_NO_FIRMWARE),
                             true}),
    [](const auto& info) { return std::string(info.param.name); });

// A fresh interface whose boot loader file is bad in some way: nothing reaches its RAM.
BootCase BadLoader(const char* name, HexFault fault, NTSTATUS status) {
    // The lambda holds the fault by value because it is stored in the case and runs long after
    // this function has returned. The expected status depends on the fault: a missing end record
    // and an address outside memory each have their own, while the other three share
    // STATUS_INVALID_PARAMETER.
    return {name,
            [fault](QuintaraConfig& c, InstallSettings& s) {
                c.stage = 1;
                s.installation.bootLoaderFaults.hex = fault;
            },
            false,
            Events("stage 1, 1.0.0"),
            {u"L2 download failed.", kBootFailed},
            status,
            true};
}

// These rows spoil one image or its registration at a time. The expected events show how far the
// boot came: a loader fault stops it at stage 1, a bitstream fault before the FPGA is configured,
// and an application fault after that.
INSTANTIATE_TEST_SUITE_P(
    Images, BootCases,
    testing::Values(
        BootCase{"CrcMismatchChecked",
                 [](QuintaraConfig& c, InstallSettings& s) {
                     c.stage = 1;
                     s.installation.bootLoaderFaults.wrongCrc = true;
                 },
                 false,
                 Events("stage 1, 1.0.0"),
                 {u"L2 download failed.", kBootFailed},
                 AsNtStatus(ZENTOR_STATUS_CRC_MISMATCH),
                 true},
        BootCase{"CrcMismatchUnchecked",
                 [](QuintaraConfig& c, InstallSettings& s) {
                     c.stage = 1;
                     s.installation.bootLoaderFaults.wrongCrc = true;
                     // The image is as wrong as in the row above, and only the check is off. That
                     // the boot then completes shows that the CRC was the sole reason for the
                     // refusal.
                     s.installation.enableImageCrcCheck = false;
                 },
                 true, Events("stage 1, 1.0.0", {&kBootLoaderStarts, &kApplicationStarts}),
                 kFullBoot},
        BadLoader("HexUnknownRecordType", HexFault::UnknownRecordType, STATUS_INVALID_PARAMETER),
        BadLoader("HexBadDigit", HexFault::BadDigit, STATUS_INVALID_PARAMETER),
        BadLoader("HexNoEndRecord", HexFault::NoEndRecord, STATUS_INSUFFICIENT_RESOURCES),
        BadLoader("HexBadChecksum", HexFault::BadChecksum, STATUS_INVALID_PARAMETER),
        BadLoader("HexAddressOutsideMemory", HexFault::AddressOutsideMemory,
                  AsNtStatus(ZENTOR_STATUS_INVALID_LENGTH)),
        BootCase{"ApplicationTooLargeForTheMemory",
                 [](QuintaraConfig& c, InstallSettings& s) {
                     c.stage = 2;
                     // 0xE000 bytes from 0x0100 on run up to 0xE0FF, which is expected to be too
                     // much. The FPGA is configured by then, so its event and text still appear,
                     // but no part of the application may reach RAM.
                     s.installation.applicationBytes = 0xE000; // from 0x0100 on
                 },
                 false,
                 Lines{"powered on: stage 2, 1.35.16",
                       "FPGA configured: stage 2, 1.35.16 (FPGA id 0x5123)"},
                 {kFpgaDownloaded, u"APP download failed.", kBootFailed},
                 AsNtStatus(ZENTOR_STATUS_INVALID_LENGTH),
                 true},
        BootCase{
            "ApplicationFileMissing",
            [](QuintaraConfig& c, InstallSettings& s) {
                c.stage = 2;
                // A missing file gives two texts, the cause and then the failed step. An image
                // that is found but rejected, as in the row above, gives only the second.
                s.installation.applicationFaults.missingFile = true;
            },
            false,
            Lines{"powered on: stage 2, 1.35.16",
                  "FPGA configured: stage 2, 1.35.16 (FPGA id 0x5123)"},
            {kFpgaDownloaded, u"Firmware file not found.", u"APP download failed.", kBootFailed},
            STATUS_OBJECT_NAME_NOT_FOUND,
            true},
        BootCase{"BitstreamFileMissing",
                 [](QuintaraConfig& c, InstallSettings& s) {
                     c.stage = 2;
                     // The bitstream comes before the application, so its absence ends the boot
                     // with neither an FPGA event nor any attempt at the application.
                     s.installation.fpgaFaults.missingFile = true;
                 },
                 false,
                 Events("stage 2, 1.35.16"),
                 {u"FPGA image file not found.", u"FPGA download failed.", kBootFailed},
                 STATUS_OBJECT_NAME_NOT_FOUND,
                 true},
        BootCase{"BitstreamCrcMismatch",
                 [](QuintaraConfig& c, InstallSettings& s) {
                     c.stage = 2;
                     s.installation.fpgaFaults.wrongCrc = true;
                 },
                 false,
                 Events("stage 2, 1.35.16"),
                 {u"FPGA download failed.", kBootFailed},
                 AsNtStatus(ZENTOR_STATUS_CRC_MISMATCH),
                 true},
        BootCase{"BoardWithoutImages",
                 [](QuintaraConfig& c, InstallSettings&) {
                     c.stage = 1;
                     // No image belongs to this board id. The resulting text has the form for
                     // which the test also compares the entry's unique value with the board id.
                     c.boardId = 0x00001A2B;
                 },
                 false,
                 Events("stage 1, 1.0.0"),
                 {u"No L2 image.", kBootFailed},
                 STATUS_OBJECT_NAME_NOT_FOUND,
                 true},
        BootCase{"ImageNameOutsideTheDriversFolder",
                 [](QuintaraConfig& c, InstallSettings& s) {
                     c.stage = 1;
                     // The image name climbs out of its folder with "..", and C++ turns each four
                     // backslashes into two in the key text. The log reads as in the row above,
                     // and only the status tells a name that is refused from one that is not
                     // found.
                     s.extraDeviceKeyText = "[HKR\\BoardID\\00020510]\r\n"
                                            "\"L2BlImage\"=\"..\\\\config\\\\SAM\"\r\n";
                 },
                 false,
                 Events("stage 1, 1.0.0"),
                 {u"No L2 image.", kBootFailed},
                 STATUS_OBJECT_NAME_INVALID,
                 true}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace boot_test
