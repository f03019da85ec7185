// The device control service: its ServiceMain (event log, single instance, device
// notifications, the server's worker), its console mode, and the device-arrival event the
// worker waits on.
#pragma once

#include <memory>

#include "service/service_base.h"
#include "service/zentor_server.h"

// Shown by the program and written to the event log.
inline constexpr DWORD kServiceVersionMajor = 1;
inline constexpr DWORD kServiceVersionMinor = 34;
inline constexpr DWORD kServiceVersionBuild = 12;
inline constexpr DWORD kInterfaceVersionMajor = 2;
inline constexpr DWORD kInterfaceVersionMinor = 0;

class ZentorService : public ServiceBase {
public:
    // The program's one service object; the server comes from the product's factory.
    explicit ZentorService(std::unique_ptr<ZentorServer> server);
    ~ZentorService() override;

    const WCHAR* GetServiceName() const override { return server_->GetServiceName(); }
    const WCHAR* GetDisplayName() const override { return server_->GetDisplayName(); }
    const WCHAR* GetDescription() const override { return server_->GetDescription(); }
    LPSERVICE_MAIN_FUNCTIONW GetServiceMain() const override { return &ServiceMain; }
    DWORD RunConsole() override;
    // An arrival wakes the worker; removals reach the server through the driver.
    void OnDeviceEvent(DWORD eventType, PDEV_BROADCAST_HDR header) override;

    // 0 for a new instance mutex, ERROR_ALREADY_EXISTS while another instance holds it.
    DWORD CreateInstanceMutex();
    // The worker until the stop event; 0, or the error that ended it.
    DWORD RunServer();

private:
    static void WINAPI ServiceMain(DWORD argc, LPWSTR* argv);
    void RunService();

    std::unique_ptr<ZentorServer> server_;
    WnMutex instanceMutex_;
    WnEvent arrivalEvent_;
};
