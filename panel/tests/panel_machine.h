// The control panel's client code as a program of a machine with the real driver, the real
// service and an emulated interface, and a stand-in server that answers requests as a test
// scripts them.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "panel/panel_requests.h"
#include "panel/qx_quintara_cpl_device.h"
#include "service/tests/service_fixture.h"

namespace panel_test {

// One scripted answer: the reply's code, status and payload length (the record of the
// request echoed, cut or zero-padded).
struct ScriptedReply {
    DWORD code;
    DWORD status;
    DWORD length;
};

class PanelTest : public service_test::ServiceTest {
protected:
    // The service installed and started, the interface plugged with a quiet mixer, streaming
    // Ready.
    void StartServiceWithDevice();
    // Runs the body as the 32-bit panel program with its driver connection open (both
    // events) and the device list read.
    void InPanel(const std::function<void(QXQuintaraCplClient&, PanelRequests&)>& body);
    // Starts a program that takes the server role and answers the next requests in order
    // with `replies`, then ends; the codes of the requests it read are kept in `seen`.
    std::shared_ptr<control_test::Process> ScriptedServer(std::vector<ScriptedReply> replies,
                                                          std::vector<DWORD>* seen);
};

} // namespace panel_test
