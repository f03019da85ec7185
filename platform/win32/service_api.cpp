// The service routines of winsvc.h, on the machine's service control manager.
#include <cstring>

#include "platform/base/wide_string.h"
#include "platform/win32/errhandlingapi.h"
#include "platform/win32/service_manager.h"
#include "platform/win32/winerror.h"

using platform::win32::ServiceConfig;
using platform::win32::ServiceManager;

namespace {

// Longest text taken from a caller for a name or path, and most dependencies.
constexpr size_t kMaxText = 32767;
constexpr size_t kMaxDependencies = 64;

ServiceManager* Manager() {
    ServiceManager* manager = ServiceManager::TryCurrent();
    if (manager == nullptr)
        SetLastError(RPC_S_SERVER_UNAVAILABLE);
    return manager;
}

BOOL Result(DWORD error) {
    if (error == ERROR_SUCCESS)
        return TRUE;
    SetLastError(error);
    return FALSE;
}

std::u16string Text(LPCWSTR text) {
    return text == nullptr
               ? std::u16string()
               : std::u16string(text, platform::base::WideLengthBounded(text, kMaxText));
}

// A routine that gives a handle: null with the last error set on failure.
template <typename Call>
SC_HANDLE HandleFrom(Call call) {
    ServiceManager* manager = Manager();
    SC_HANDLE handle = nullptr;
    if (manager != nullptr)
        Result(call(*manager, &handle));
    return handle;
}

// A list of strings, each terminated, the list ended by an empty one; false when it does not
// end within bounds.
bool ParseList(LPCWSTR list, std::vector<std::u16string>* out) {
    if (list == nullptr)
        return true;
    size_t used = 0;
    while (used < kMaxText && list[used] != 0) {
        const size_t length = platform::base::WideLengthBounded(list + used, kMaxText - used);
        if (used + length >= kMaxText || out->size() >= kMaxDependencies)
            return false;
        out->emplace_back(list + used, length);
        used += length + 1;
    }
    return used < kMaxText;
}

} // namespace

SC_HANDLE OpenSCManagerW(LPCWSTR lpMachineName, LPCWSTR lpDatabaseName, DWORD dwDesiredAccess) {
    return HandleFrom([&](ServiceManager& manager, SC_HANDLE* handle) {
        return manager.OpenManager(lpMachineName, lpDatabaseName, dwDesiredAccess, handle);
    });
}

SC_HANDLE CreateServiceW(SC_HANDLE hSCManager, LPCWSTR lpServiceName, LPCWSTR lpDisplayName,
                         DWORD dwDesiredAccess, DWORD dwServiceType, DWORD dwStartType,
                         DWORD dwErrorControl, LPCWSTR lpBinaryPathName, LPCWSTR lpLoadOrderGroup,
                         LPDWORD lpdwTagId, LPCWSTR lpDependencies, LPCWSTR lpServiceStartName,
                         LPCWSTR lpPassword) {
    ServiceManager* manager = Manager();
    if (manager == nullptr)
        return nullptr;
    ServiceConfig config;
    config.name = Text(lpServiceName);
    config.displayName = Text(lpDisplayName);
    config.type = dwServiceType;
    config.start = dwStartType;
    config.errorControl = dwErrorControl;
    config.imagePath = Text(lpBinaryPathName);
    config.group = Text(lpLoadOrderGroup);
    config.account = Text(lpServiceStartName);
    // Tags order drivers within their group; services have none.
    if (lpdwTagId != nullptr || !ParseList(lpDependencies, &config.dependencies)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    (void)lpPassword; // never kept: the services run as the machine's one account
    SC_HANDLE handle = nullptr;
    Result(manager->Create(hSCManager, std::move(config), dwDesiredAccess, &handle));
    return handle;
}

SC_HANDLE OpenServiceW(SC_HANDLE hSCManager, LPCWSTR lpServiceName, DWORD dwDesiredAccess) {
    return HandleFrom([&](ServiceManager& manager, SC_HANDLE* handle) {
        return manager.Open(hSCManager, lpServiceName, dwDesiredAccess, handle);
    });
}

BOOL CloseServiceHandle(SC_HANDLE hSCObject) {
    ServiceManager* manager = Manager();
    return manager != nullptr && Result(manager->Close(hSCObject));
}

BOOL DeleteService(SC_HANDLE hService) {
    ServiceManager* manager = Manager();
    return manager != nullptr && Result(manager->Delete(hService));
}

BOOL ChangeServiceConfig2W(SC_HANDLE hService, DWORD dwInfoLevel, LPVOID lpInfo) {
    ServiceManager* manager = Manager();
    if (manager == nullptr)
        return FALSE;
    if (dwInfoLevel != SERVICE_CONFIG_DESCRIPTION)
        return Result(ERROR_INVALID_LEVEL);
    return Result(
        manager->SetDescription(hService, static_cast<const SERVICE_DESCRIPTIONW*>(lpInfo)));
}

BOOL StartServiceW(SC_HANDLE hService, DWORD dwNumServiceArgs, LPCWSTR* lpServiceArgVectors) {
    ServiceManager* manager = Manager();
    if (manager == nullptr)
        return FALSE;
    if (dwNumServiceArgs > kMaxDependencies ||
        (dwNumServiceArgs > 0 && lpServiceArgVectors == nullptr))
        return Result(ERROR_INVALID_PARAMETER);
    std::vector<std::u16string> arguments;
    for (DWORD i = 0; i < dwNumServiceArgs; ++i)
        arguments.push_back(Text(lpServiceArgVectors[i]));
    return Result(manager->Start(hService, std::move(arguments)));
}

BOOL ControlService(SC_HANDLE hService, DWORD dwControl, LPSERVICE_STATUS lpServiceStatus) {
    ServiceManager* manager = Manager();
    if (manager == nullptr)
        return FALSE;
    if (lpServiceStatus == nullptr)
        return Result(ERROR_INVALID_PARAMETER);
    SERVICE_STATUS_PROCESS status{};
    const DWORD error = manager->Control(hService, dwControl, &status);
    std::memcpy(lpServiceStatus, &status, sizeof(SERVICE_STATUS));
    return Result(error);
}

BOOL QueryServiceStatus(SC_HANDLE hService, LPSERVICE_STATUS lpServiceStatus) {
    ServiceManager* manager = Manager();
    if (manager == nullptr)
        return FALSE;
    if (lpServiceStatus == nullptr)
        return Result(ERROR_INVALID_PARAMETER);
    SERVICE_STATUS_PROCESS status{};
    const DWORD error = manager->Query(hService, &status);
    if (error == ERROR_SUCCESS)
        std::memcpy(lpServiceStatus, &status, sizeof(SERVICE_STATUS));
    return Result(error);
}

BOOL QueryServiceStatusEx(SC_HANDLE hService, int InfoLevel, LPBYTE lpBuffer, DWORD cbBufSize,
                          LPDWORD pcbBytesNeeded) {
    ServiceManager* manager = Manager();
    if (manager == nullptr)
        return FALSE;
    if (InfoLevel != SC_STATUS_PROCESS_INFO)
        return Result(ERROR_INVALID_LEVEL);
    if (pcbBytesNeeded == nullptr)
        return Result(ERROR_INVALID_PARAMETER);
    *pcbBytesNeeded = sizeof(SERVICE_STATUS_PROCESS);
    if (lpBuffer == nullptr || cbBufSize < sizeof(SERVICE_STATUS_PROCESS))
        return Result(ERROR_INSUFFICIENT_BUFFER);
    SERVICE_STATUS_PROCESS status{};
    const DWORD error = manager->Query(hService, &status);
    if (error == ERROR_SUCCESS)
        std::memcpy(lpBuffer, &status, sizeof(status));
    return Result(error);
}

BOOL StartServiceCtrlDispatcherW(const SERVICE_TABLE_ENTRYW* lpServiceStartTable) {
    ServiceManager* manager = Manager();
    return manager != nullptr && Result(manager->RunDispatcher(lpServiceStartTable));
}

SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerExW(LPCWSTR lpServiceName,
                                                    LPHANDLER_FUNCTION_EX lpHandlerProc,
                                                    LPVOID lpContext) {
    ServiceManager* manager = Manager();
    SERVICE_STATUS_HANDLE handle = nullptr;
    if (manager != nullptr)
        Result(manager->RegisterHandler(lpServiceName, lpHandlerProc, lpContext, &handle));
    return handle;
}

BOOL SetServiceStatus(SERVICE_STATUS_HANDLE hServiceStatus, LPSERVICE_STATUS lpServiceStatus) {
    ServiceManager* manager = Manager();
    if (manager == nullptr)
        return FALSE;
    if (lpServiceStatus == nullptr)
        return Result(ERROR_INVALID_PARAMETER);
    return Result(manager->SetStatus(hServiceStatus, *lpServiceStatus));
}
