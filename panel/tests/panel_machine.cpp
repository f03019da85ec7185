#include "panel/tests/panel_machine.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace panel_test {

void PanelTest::StartServiceWithDevice() {
    ASSERT_TRUE(InstallAndStart());
    PlugQuiet();
    ASSERT_TRUE(WaitForState(ZENTOR_STREAMING_STATE_READY));
}

void PanelTest::InPanel(const std::function<void(QXQuintaraCplClient&, PanelRequests&)>& body) {
    Run(
        u"QuintaraUSB.exe",
        [&] {
            QXQuintaraCplClient client;
            EXPECT_EQ(client.Open(ZENTOR_INTERFACE_GUID_STRING, true, true), 0u);
            bool changed = false;
            EXPECT_EQ(client.RefreshDevices(&changed), 0u);
            PanelRequests requests(client);
            body(client, requests);
            return 0u;
        },
        true);
}

std::shared_ptr<control_test::Process> PanelTest::ScriptedServer(std::vector<ScriptedReply> replies,
                                                                 std::vector<DWORD>* seen) {
    auto ready = std::make_shared<std::atomic<bool>>(false);
    auto server = Start(u"scripted-server.exe", [replies, seen, ready] {
        HANDLE handle = control_test::Open();
        HANDLE eventA = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        EXPECT_EQ(control_test::Register(handle, 0), 0u);
        EXPECT_EQ(control_test::SetEvents(handle, eventA, nullptr), 0u);
        *ready = true;
        for (const ScriptedReply& reply : replies) {
            control_test::Read request{};
            while ((request = control_test::ReadQueue(handle, false)).error != 0)
                WaitForSingleObject(eventA, INFINITE);
            seen->push_back(request.header.Code);
            std::vector<UCHAR> payload(reply.length, 0);
            const std::size_t echoed = std::min<std::size_t>(reply.length, request.payload.size());
            if (echoed != 0)
                std::memcpy(payload.data(), request.payload.data(), echoed);
            EXPECT_EQ(control_test::Write(
                          handle, control_test::Message(
                                      ZENTOR_MSG_TYPE_REPLY, reply.code, request.header.Sequence,
                                      request.header.RoutingId, payload, reply.status)),
                      0u);
        }
        CloseHandle(eventA);
        CloseHandle(handle);
        return 0u;
    });
    EXPECT_TRUE(RunUntil([&] { return ready->load(); }));
    return server;
}

} // namespace panel_test
