// The panel's product requests against the real service, against a server that answers
// wrongly and without any server, with the rule of the save request's dirty flag; and the
// panel's own device controls.
#include <string>

#include "lib/wn/wn_reg_key.h"
#include "panel/tests/panel_machine.h"

namespace {

using panel_test::PanelTest;
using panel_test::ScriptedReply;

constexpr DWORD kNoReply = 0xFFFFFFFF;

// One of the seven operations, run for a device id; the values it read (kNoReply for none).
struct Operation {
    const char* name;
    DWORD code;
    std::function<DWORD(PanelRequests&, ULONGLONG id, DWORD* a, DWORD* b)> run;
};

std::vector<Operation> SixOperations() {
    return {
        {"SetSoundDeviceConfig", 11001,
         [](PanelRequests& r, ULONGLONG id, DWORD*, DWORD*) {
             return r.SetSoundDeviceConfig(id, 1, 0);
         }},
        {"GetSoundDeviceConfig", 11002,
         [](PanelRequests& r, ULONGLONG id, DWORD* a, DWORD* b) {
             return r.GetSoundDeviceConfig(id, a, b);
         }},
        {"SetGpioSwitch", 11003,
         [](PanelRequests& r, ULONGLONG id, DWORD*, DWORD*) { return r.SetGpioSwitch(id, 2, 1); }},
        {"GetGpioSwitch", 11004,
         [](PanelRequests& r, ULONGLONG id, DWORD* a, DWORD* b) {
             *a = 2;
             return r.GetGpioSwitch(id, a, b);
         }},
        {"SetMasterVolume", 11005,
         [](PanelRequests& r, ULONGLONG id, DWORD*, DWORD*) {
             return r.SetMasterVolume(id, 40, 1);
         }},
        {"GetMasterVolume", 11006,
         [](PanelRequests& r, ULONGLONG id, DWORD* a, DWORD* b) {
             return r.GetMasterVolume(id, a, b);
         }},
    };
}

DWORD SavedDword(const std::u16string& key, const WCHAR* name) {
    DWORD value = kNoReply;
    WnRegKey values;
    if (values.Open(HKEY_LOCAL_MACHINE, key.c_str(), KEY_READ) == 0)
        values.QueryDword(name, &value);
    return value;
}

TEST_F(PanelTest, EveryRequestReachesTheServiceAndReadsBackWhatItSet) {
    StartServiceWithDevice();
    const std::u16string key =
        std::u16string(u"Software\\Korvane\\QuintaraUSB\\Devices\\") + service_test::kFirstSerial;
    InPanel([&](QXQuintaraCplClient& client, PanelRequests& requests) {
        ZentorDevice* device = requests.GetFirstDevice();
        ASSERT_NE(device, nullptr);
        EXPECT_NE(dynamic_cast<QXQuintaraCplDevice*>(device), nullptr);
        const ULONGLONG id = device->DeviceId();
        DWORD a = kNoReply, b = kNoReply;

        for (DWORD render : {0u, 1u}) {
            EXPECT_EQ(requests.SetSoundDeviceConfig(id, render, 0), 0u);
            EXPECT_EQ(requests.GetSoundDeviceConfig(id, &a, &b), 0u);
            EXPECT_EQ(a, render);
            EXPECT_EQ(b, 0u);
        }
        for (const auto& [line, value] : {std::pair{2u, 1u}, {0u, 1u}, {2u, 0u}}) {
            EXPECT_EQ(requests.SetGpioSwitch(id, line, value), 0u);
            DWORD asked = line;
            EXPECT_EQ(requests.GetGpioSwitch(id, &asked, &b), 0u);
            EXPECT_EQ(asked, line);
            EXPECT_EQ(b, value);
        }
        EXPECT_EQ(requests.SetMasterVolume(id, 40, 1), 0u);
        EXPECT_EQ(requests.GetMasterVolume(id, &a, &b), 0u);
        EXPECT_EQ(a, 40u);
        EXPECT_EQ(b, 1u);

        // Nothing changed as far as the panel knows: no request goes out.
        EXPECT_EQ(requests.SaveSettingsIfDirty(), 0u);
        EXPECT_EQ(SavedDword(key, u"MasterVolume"), kNoReply);
        requests.SetDirty();
        EXPECT_EQ(requests.SaveSettingsIfDirty(), 0u);
        EXPECT_FALSE(requests.IsDirty());
        EXPECT_EQ(SavedDword(key, u"MasterVolume"), 40u);
        EXPECT_EQ(SavedDword(key, u"MasterMute"), 1u);
        (void)client;
    });
}

TEST_F(PanelTest, TheServicesFailuresComeBackUnchanged) {
    StartServiceWithDevice();
    InPanel([&](QXQuintaraCplClient&, PanelRequests& requests) {
        const ULONGLONG id = requests.GetFirstDevice()->DeviceId();
        for (const Operation& op : SixOperations()) {
            SCOPED_TRACE(op.name);
            DWORD a = kNoReply, b = kNoReply;
            EXPECT_EQ(op.run(requests, id + 1000, &a, &b), DWORD{ZENTOR_STATUS_OBJECT_NOT_FOUND});
            EXPECT_EQ(b, kNoReply); // outputs untouched
        }
        EXPECT_EQ(requests.SetMasterVolume(id, 128, 0), DWORD{ZENTOR_STATUS_INVALID_PARAMETER});
        EXPECT_EQ(requests.SetSoundDeviceConfig(id, 2, 0), DWORD{ZENTOR_STATUS_INVALID_PARAMETER});
    });
}

TEST_F(PanelTest, WithoutTheServiceTheSaveIsTriedAgainUntilItIsAnswered) {
    Plug(driver_test::ApplicationDevice(1));
    InPanel([&](QXQuintaraCplClient&, PanelRequests& requests) {
        ASSERT_NE(requests.GetFirstDevice(), nullptr);
        const ULONGLONG id = requests.GetFirstDevice()->DeviceId();
        for (const Operation& op : SixOperations()) {
            SCOPED_TRACE(op.name);
            DWORD a = kNoReply, b = kNoReply;
            EXPECT_EQ(op.run(requests, id, &a, &b), DWORD{ZENTOR_STATUS_NO_SERVER});
        }
        requests.SetDirty();
        for (int tick = 0; tick < 3; ++tick) {
            EXPECT_EQ(requests.SaveSettingsIfDirty(), DWORD{ZENTOR_STATUS_NO_SERVER});
            EXPECT_TRUE(requests.IsDirty());
        }
    });
}

TEST_F(PanelTest, RepliesOfTheWrongCodeOrSizeAreRefused) {
    Plug(driver_test::ApplicationDevice(1));
    constexpr DWORD kReply = ZENTOR_MSG_REPLY;
    constexpr DWORD kFailure = ZENTOR_STATUS_TIMEOUT;
    struct Case {
        const char* what;
        size_t operation; // index into SixOperations()
        ScriptedReply reply;
        DWORD result;
        DWORD a, b; // what the caller gets (kNoReply: untouched)
    };
    const Case cases[] = {
        {"set answered with a data code",
         0,
         {12001, 0, 16},
         ZENTOR_STATUS_UNEXPECTED_MSG_CODE,
         kNoReply,
         kNoReply},
        {"get answered with the plain reply",
         1,
         {kReply, 0, 16},
         ZENTOR_STATUS_UNEXPECTED_MSG_CODE,
         kNoReply,
         kNoReply},
        // The service refuses a read with the plain reply and its reason.
        {"get refused", 5, {kReply, kFailure, 0}, kFailure, kNoReply, kNoReply},
        {"get answered with another data code",
         5,
         {12001, 0, 16},
         ZENTOR_STATUS_UNEXPECTED_MSG_CODE,
         kNoReply,
         kNoReply},
        {"set failed", 4, {kReply, kFailure, 0}, kFailure, kNoReply, kNoReply},
        {"set answered with a record", 2, {kReply, 0, 16}, 0, kNoReply, kNoReply},
        {"get failed", 3, {12002, kFailure, 16}, kFailure, 2, kNoReply},
        {"get with 15 bytes",
         1,
         {12001, 0, 15},
         ZENTOR_STATUS_INVALID_MSG_SIZE,
         kNoReply,
         kNoReply},
        {"get with no payload",
         5,
         {12003, 0, 0},
         ZENTOR_STATUS_INVALID_MSG_SIZE,
         kNoReply,
         kNoReply},
        {"get with 17 bytes", 1, {12001, 0, 17}, ZENTOR_STATUS_INVALID_LENGTH, kNoReply, kNoReply},
        // The scripted server echoes the request's record: a and b as they were sent.
        {"get answered right", 3, {12002, 0, 16}, 0, 2, 0},
    };
    std::vector<ScriptedReply> script;
    for (const Case& c : cases)
        script.push_back(c.reply);
    std::vector<DWORD> seen;
    auto server = ScriptedServer(script, &seen);
    InPanel([&](QXQuintaraCplClient&, PanelRequests& requests) {
        const std::vector<Operation> operations = SixOperations();
        const ULONGLONG id = requests.GetFirstDevice()->DeviceId();
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            DWORD a = kNoReply, b = kNoReply;
            EXPECT_EQ(operations[c.operation].run(requests, id, &a, &b), c.result);
            EXPECT_EQ(a, c.a);
            EXPECT_EQ(b, c.b);
        }
    });
    server->WaitForExit();
    ASSERT_EQ(seen.size(), std::size(cases));
    for (size_t i = 0; i < seen.size(); ++i)
        EXPECT_EQ(seen[i], SixOperations()[cases[i].operation].code) << cases[i].what;
}

TEST_F(PanelTest, AnAnsweredSaveClearsTheFlagEvenWhenItFailed) {
    Plug(driver_test::ApplicationDevice(1));
    std::vector<DWORD> seen;
    auto server = ScriptedServer(
        {{12001, 0, 16}, {ZENTOR_MSG_REPLY, ZENTOR_STATUS_TIMEOUT, 0}, {ZENTOR_MSG_REPLY, 0, 0}},
        &seen);
    InPanel([&](QXQuintaraCplClient&, PanelRequests& requests) {
        requests.SetDirty();
        // Another code: not an answer to the save; tried again on the next tick.
        EXPECT_EQ(requests.SaveSettingsIfDirty(), DWORD{ZENTOR_STATUS_UNEXPECTED_MSG_CODE});
        EXPECT_TRUE(requests.IsDirty());
        // Answered with a failure: the flag goes, the failure is told.
        EXPECT_EQ(requests.SaveSettingsIfDirty(), DWORD{ZENTOR_STATUS_TIMEOUT});
        EXPECT_FALSE(requests.IsDirty());
        EXPECT_EQ(requests.SaveSettingsIfDirty(), 0u); // nothing sent
        requests.SetDirty();
        EXPECT_EQ(requests.SaveSettingsIfDirty(), 0u);
        EXPECT_FALSE(requests.IsDirty());
    });
    server->WaitForExit();
    EXPECT_EQ(seen, (std::vector<DWORD>{11007, 11007, 11007}));
}

TEST_F(PanelTest, WithoutADeviceNothingIsSaved) {
    Plug(driver_test::ApplicationDevice(1));
    std::vector<DWORD> seen;
    auto server = ScriptedServer({{ZENTOR_MSG_REPLY, 0, 0}}, &seen);
    InPanel([&](QXQuintaraCplClient& client, PanelRequests& requests) {
        client.Devices().DeleteAll(); // as after the device has gone
        EXPECT_EQ(requests.GetFirstDevice(), nullptr);
        requests.SetDirty();
        EXPECT_EQ(requests.SaveSettingsIfDirty(), 0u);
        EXPECT_TRUE(requests.IsDirty());
        // The server's one answer goes to this request instead.
        EXPECT_EQ(requests.SetGpioSwitch(1, 0, 0), 0u);
    });
    server->WaitForExit();
    EXPECT_EQ(seen, (std::vector<DWORD>{11003}));
}

TEST_F(PanelTest, ThePanelsDeviceReadsAndSetsTheEqualiserAndUpmixer) {
    StartServiceWithDevice();
    InPanel([&](QXQuintaraCplClient&, PanelRequests& requests) {
        auto* device = dynamic_cast<QXQuintaraCplDevice*>(requests.GetFirstDevice());
        ASSERT_NE(device, nullptr);
        QUINTARA_PHONO_EQ_ENTRY entries[4] = {};
        DWORD count = 99;
        EXPECT_EQ(device->GetPhonoEq(entries, 1, &count), 0u);
        EXPECT_EQ(count, 1u);
        DWORD all = 0;
        EXPECT_EQ(device->GetPhonoEq(entries, 4, &all), 0u);
        EXPECT_GE(all, 1u);
        EXPECT_LE(all, 4u);
        entries[0].Flags ^= QUINTARA_PHONO_EQ_ON;
        EXPECT_EQ(device->SetPhonoEq(entries, 1), 0u);
        QUINTARA_PHONO_EQ_ENTRY back{};
        EXPECT_EQ(device->GetPhonoEq(&back, 1, &count), 0u);
        EXPECT_EQ(back.Flags, entries[0].Flags);

        QUINTARA_UPMIXER_SETTINGS upmixer{};
        EXPECT_EQ(device->GetUpmixer(&upmixer), 0u);
        upmixer.Flags ^= QUINTARA_UPMIXER_ENABLED;
        EXPECT_EQ(device->SetUpmixer(upmixer), 0u);
        QUINTARA_UPMIXER_SETTINGS read{};
        EXPECT_EQ(device->GetUpmixer(&read), 0u);
        EXPECT_EQ(read.Flags, upmixer.Flags);

        EXPECT_EQ(device->GetPhonoEq(nullptr, 1, &count), DWORD{ZENTOR_STATUS_INVALID_PARAMETER});
        EXPECT_EQ(device->GetPhonoEq(entries, 0x20000000, &count),
                  DWORD{ZENTOR_STATUS_INVALID_PARAMETER});
    });
}

} // namespace
