#include "service/service_host.h"

#include <memory>

#include "lib/wn/wn_thread.h"

std::vector<ServiceBase*>& ServiceHost::Services() {
    static std::vector<ServiceBase*> services;
    return services;
}

void ServiceHost::Add(ServiceBase* service) {
    Services().push_back(service);
}

ServiceBase* ServiceHost::Find(const WCHAR* name) {
    if (name == nullptr)
        return nullptr;
    for (ServiceBase* service : Services())
        if (std::u16string_view(service->GetServiceName()) == std::u16string_view(name))
            return service;
    return nullptr;
}

void ServiceHost::Clear() {
    Services().clear();
}

BOOL WINAPI ServiceHost::ConsoleCtrlHandler(DWORD type) {
    if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT)
        return FALSE;
    for (ServiceBase* service : Services())
        service->StopFromConsole();
    return TRUE;
}

DWORD ServiceHost::Run(bool console) {
    std::vector<ServiceBase*>& services = Services();
    if (!console) {
        std::vector<SERVICE_TABLE_ENTRYW> table;
        for (ServiceBase* service : services)
            table.push_back(
                {const_cast<WCHAR*>(service->GetServiceName()), service->GetServiceMain()});
        table.push_back({nullptr, nullptr});
        return StartServiceCtrlDispatcherW(table.data()) ? 0 : GetLastError();
    }
    if (!SetConsoleCtrlHandler(&ServiceHost::ConsoleCtrlHandler, TRUE))
        return GetLastError();
    struct Runner {
        WnThreadCallbackForwarderT<ServiceBase> forwarder;
        WnThread thread;
    };
    std::vector<std::unique_ptr<Runner>> runners;
    for (ServiceBase* service : services) {
        auto runner = std::make_unique<Runner>();
        runner->forwarder.Bind(service, &ServiceBase::RunConsole);
        if (runner->thread.Start(&runner->forwarder) == 0)
            runners.push_back(std::move(runner));
    }
    for (auto& runner : runners)
        runner->thread.Wait(INFINITE);
    SetConsoleCtrlHandler(&ServiceHost::ConsoleCtrlHandler, FALSE);
    return 0;
}
