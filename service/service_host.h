// Runs the program's services: under the service control manager (one dispatcher table entry
// per service) or as a console program (one thread per service, stopped by Ctrl+C or
// Ctrl+Break).
#pragma once

#include <vector>

#include "service/service_base.h"

class ServiceHost {
public:
    static void Add(ServiceBase* service);
    static void Clear();
    // 0 when the host ran; the failure of the dispatcher or of the console set-up otherwise.
    static DWORD Run(bool console);
    // The listed service of a name (a ServiceMain gets its name as its first argument).
    static ServiceBase* Find(const WCHAR* name);

private:
    static BOOL WINAPI ConsoleCtrlHandler(DWORD type);
    static std::vector<ServiceBase*>& Services();
};
