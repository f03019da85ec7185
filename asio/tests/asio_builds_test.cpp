// The differences between the current build (driver version 0x123) and the earlier build
// (0x117) of the same sources, as one table: each row runs an operation against the real
// kernel driver and the stand-in service and describes what came out; the column of the
// build under test is expected. This file is compiled into both builds' test programs.
#include <mutex>
#include <sstream>

#include "asio/asio_build.h"
#include "asio/tests/asio_machine.h"
#include "lib/zentor/zentor_client.h"

namespace asio_test {
namespace {

using peers::asio_host::AsioHost;
using peers::asio_host::Layout;

// Joins the requests as "code:value" in the order they came, such as "1004:1 1001:2822400".
// tellp() is above zero once something has been written, so the space goes between entries and not
// before the first. An empty list gives "", which the rows use to show that nothing was sent.
std::string Codes(const std::vector<StandInService::Request>& requests) {
    std::ostringstream out;
    for (const auto& r : requests)
        out << (out.tellp() > 0 ? " " : "") << r.code << ":" << r.value;
    return out.str();
}

// Returns the driver's own answer unchanged, since the rows print it: success from future() is
// ASE_SUCCESS, 1061701536, not 0.
ASIOError SetFormat(IASIO* asio, ASIOIoFormatType type) {
    ASIOIoFormat format{};
    format.FormatType = type;
    return asio->future(kAsioSetIoFormat, &format);
}

// Makes members of the machine fixture public, because the rows' lambdas are not members and reach
// the machine through an AsioBuildsTest reference.
class AsioBuildsTest : public AsioMachineTest {
public:
    using AsioMachineTest::CallExport;
    using AsioMachineTest::RegistryString;
    void RegisterProgram(platform::win32::Image image) {
        machine_->RegisterProgramImage(std::move(image));
    }
    // Gives up after 1000 ms and drops the result; a row notices the failure when its description
    // does not match.
    void WaitFor(const std::function<bool()>& done) { RunUntil(done, 1000); }
    using AsioMachineTest::Requests;

    // Runs `body` against an initialised driver; what it describes.
    std::string WithDriver(const std::function<void(AsioHost&, std::ostringstream&)>& body,
                           StandInOptions options = {}) {
        // EXPECT rather than ASSERT: a fatal assertion returns without a value, which a function
        // returning a string cannot do.
        EXPECT_TRUE(Serve(options));
        std::ostringstream out;
        // HostProgram skips the body when the driver does not load, so the description is then
        // empty.
        HostProgram([&](AsioHost& host) {
            EXPECT_EQ(host.Driver()->init(nullptr), ASIOTrue);
            body(host, out);
        });
        return out.str();
    }
};

// Which control-panel program started.
std::mutex gPanelLock;
// Written by the panel program's main while the test polls it, hence the lock around each use.
std::string gPanelStarted;
// The two mains differ in the name they leave behind; that name is the whole result of the
// controlPanel row.
int NewPanelMain(int, WCHAR**) {
    std::lock_guard lock(gPanelLock);
    gPanelStarted = "zentorcpl.exe";
    return 0;
}
int OldPanelMain(int, WCHAR**) {
    std::lock_guard lock(gPanelLock);
    gPanelStarted = "QuintaraAsioCpl.exe";
    return 0;
}

// `run` performs the operation and returns its description; `current` and `earlier` are the exact
// texts expected from the two builds, down to trailing spaces.
struct Row {
    const char* operation;
    std::function<std::string(AsioBuildsTest&)> run;
    const char* current;
    const char* earlier;
};

// The parameter is an index into kRows.
class AsioBuildRowTest : public AsioBuildsTest, public testing::WithParamInterface<int> {};

const Row kRows[] = {
    {"getDriverVersion",
     [](AsioBuildsTest& t) {
         return t.WithDriver([](AsioHost& host, std::ostringstream& out) {
             out << std::hex << host.Driver()->getDriverVersion();
         });
     },
     "123", "117"},
    {"getBufferSize with 96 driver frames (min max preferred granularity)",
     [](AsioBuildsTest& t) {
         // Printed in the order minimum, maximum, preferred, granularity. The current build offers
         // the table sizes around 96, 64 below and 128 above; the earlier one pins all three to
         // 96.
         return t.WithDriver([](AsioHost& host, std::ostringstream& out) {
             LONG a = 0, b = 0, c = 0, d = 0;
             host.Driver()->getBufferSize(&a, &b, &c, &d);
             out << a << " " << b << " " << c << " " << d;
         });
     },
     "64 128 96 0", "96 96 96 0"},
    {"setSampleRate 2822400 in PCM mode (result, requests)",
     [](AsioBuildsTest& t) {
         // The current build refuses the DSD rate itself with ASE_NoClock (-995), leaving the
         // request part empty; the earlier one passes it on to the service and succeeds.
         std::string result = t.WithDriver([](AsioHost& host, std::ostringstream& out) {
             out << host.Driver()->setSampleRate(2822400);
         });
         return result + " / " + Codes(t.Requests());
     },
     "-995 / ", "0 / 1001:2822400"},
    {"kAsioSetIoFormat DSD (result, rate and buffer size the host sees, requests)",
     [](AsioBuildsTest& t) {
         // The requests are read while the driver still exists. Read after WithDriver they would
         // also hold what the release sends, the "1004:0 1001:44100" of the destruction row.
         return t.WithDriver([&t](AsioHost& host, std::ostringstream& out) {
             out << SetFormat(host.Driver(), kASIODSDFormat) << " ";
             ASIOSampleRate rate = 0;
             host.Driver()->getSampleRate(&rate);
             LONG a = 0, b = 0, c = 0, d = 0;
             host.Driver()->getBufferSize(&a, &b, &c, &d);
             // The cast keeps the rate readable: a double of this size would print as 2.8224e+06.
             // Two milliseconds at 2822400 are 5644.8 samples, and the 5632 expected is 88 times
             // 64; the earlier build's 3072000 and 6144 are 64 times 48000 and 96.
             out << static_cast<long>(rate) << " " << c << " / " << Codes(t.Requests());
         });
     },
     "1061701536 2822400 5632 / 1004:1 1001:2822400", "1061701536 3072000 6144 / "},
    {"canSampleRate in DSD mode: 2822400, 48000",
     [](AsioBuildsTest& t) {
         return t.WithDriver([](AsioHost& host, std::ostringstream& out) {
             SetFormat(host.Driver(), kASIODSDFormat);
             out << host.Driver()->canSampleRate(2822400) << " "
                 << host.Driver()->canSampleRate(48000);
         });
     },
     "0 0", "0 -995"},
    {"destruction in DSD mode (requests after the release)",
     [](AsioBuildsTest& t) {
         // The description is dropped; what counts is the list of requests once the host program
         // has ended.
         t.WithDriver(
             [](AsioHost& host, std::ostringstream&) { SetFormat(host.Driver(), kASIODSDFormat); });
         // The first two requests belong to the switch into DSD, so the rest come from the
         // release. The earlier build sends none, and the min keeps the start from passing the end
         // of an empty list.
         const auto requests = t.Requests();
         return Codes({requests.begin() + std::min<size_t>(2, requests.size()), requests.end()});
     },
     "1004:0 1001:44100", ""},
    {"a rate change by another client while streaming (messages the host got)",
     [](AsioBuildsTest& t) {
         return t.WithDriver([](AsioHost& host, std::ostringstream& out) {
             host.CreateBuffers(Layout{{0}, {0}}, 96);
             host.Start();
             // The two messages answer two notifications of the service; a host that reset the
             // driver after the first could lose the second with the old streaming.
             host.DeferRequests(true);
             ZentorClient other;
             other.Open(ZENTOR_INTERFACE_GUID_STRING, true, false);
             other.SetSampleRate(96000, kZentorReplyTimeoutMs);
             // Picks the two messages of interest out of all the host got, in order of arrival:
             // kAsioResetRequest is 3 and kAsioBufferSizeChange is 4.
             const auto asked = [&] {
                 std::string text;
                 for (LONG m : host.Messages())
                     if (m == kAsioResetRequest || m == kAsioBufferSizeChange)
                         text += std::to_string(m) + " ";
                 return text;
             };
             AsioHost::WaitFor([&] { return !asked().empty(); }, 2000);
             // A fixed pause after the first message: the earlier build sends no second one, so
             // there is no event to wait for.
             Sleep(200);
             out << asked();
             // Released, the host acts on what it was asked.
             host.DeferRequests(false);
             if (!AsioHost::WaitFor(
                     [&] { return host.ResetsDone() + host.BufferSizeChangesDone() > 0; }, 2000))
                 out << "(no reset after the deferral)";
         });
     },
     "3 4 ", "3 "},
    {"a rate request the service answers after 5 s",
     [](AsioBuildsTest& t) {
         // The reply takes 5 s. The current build waits it out and returns 0, the earlier one
         // gives up with ASE_HWMalfunction (-999).
         StandInOptions slow;
         slow.replyDelayMs = 5000;
         return t.WithDriver(
             [](AsioHost& host, std::ostringstream& out) {
                 out << host.Driver()->setSampleRate(96000);
             },
             slow);
     },
     "0", "-999"},
    {"controlPanel (the program it starts)",
     [](AsioBuildsTest& t) {
         // Both programs are installed for either build, so the name recorded shows the driver's
         // choice and not what happened to be present.
         const std::pair<const char16_t*, platform::win32::WMainEntry> panels[] = {
             {u"C:\\Program Files\\Quintara\\zentorcpl.exe", NewPanelMain},
             {u"C:\\Program Files\\Quintara\\QuintaraAsioCpl.exe", OldPanelMain}};
         for (const auto& [path, entry] : panels) {
             platform::win32::Image panel;
             panel.path = path;
             panel.wmain = entry;
             t.RegisterProgram(panel);
         }
         {
             std::lock_guard lock(gPanelLock);
             gPanelStarted.clear();
         }
         t.WithDriver([](AsioHost& host, std::ostringstream&) { host.Driver()->controlPanel(); });
         // The panel runs as a program of its own and may reach its main after controlPanel has
         // returned.
         t.WaitFor([] {
             std::lock_guard lock(gPanelLock);
             return !gPanelStarted.empty();
         });
         // Held until the return value has been copied out of the global.
         std::lock_guard lock(gPanelLock);
         return gPanelStarted;
     },
     "zentorcpl.exe", "QuintaraAsioCpl.exe"},
    {"registration (the ASIO key's description)",
     [](AsioBuildsTest& t) {
         // The description is written by the registration, so this row needs neither a device nor
         // the service.
         EXPECT_EQ(t.CallExport("DllRegisterServer"), S_OK);
         return t.RegistryString(HKEY_LOCAL_MACHINE, kAsioRegistryKey, u"Description") ==
                        u"Quintara ASIO Driver"
                    ? std::string("Quintara ASIO Driver")
                    : std::string("Quintara USB ASIO Driver");
     },
     "Quintara USB ASIO Driver", "Quintara ASIO Driver"},
};

// Each row runs in a machine of its own.
TEST_P(AsioBuildRowTest, BehavesAsItsBuild) {
    const Row& row = kRows[GetParam()];
    // The test's name carries just the row's index; the trace adds the operation to a failure.
    SCOPED_TRACE(row.operation);
    EXPECT_EQ(row.run(*this), kAsioEarlierBuild ? row.earlier : row.current);
}

// The range follows the table's size, so a new row is run without a change here.
INSTANTIATE_TEST_SUITE_P(Rows, AsioBuildRowTest,
                         testing::Range(0, static_cast<int>(std::size(kRows))));

} // namespace
} // namespace asio_test
