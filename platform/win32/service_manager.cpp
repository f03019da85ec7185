// The service control manager's handles and database operations; starting and controlling
// services is in service_control.cpp.
#include <algorithm>
#include <atomic>

#include "platform/kernel/kernel.h"
#include "platform/kernel/process.h"
#include "platform/kernel/verifier.h"
#include "platform/win32/service_runtime.h"
#include "platform/win32/subsystem.h"
#include "platform/win32/winerror.h"

namespace platform::win32 {
namespace {

// Claimed by the constructor and cleared by the destructor, so at most one manager is current.
std::atomic<ServiceManager*> gCurrent{nullptr};

constexpr DWORD kGenericRead = 0x80000000;
constexpr DWORD kGenericWrite = 0x40000000;
constexpr DWORD kGenericExecute = 0x20000000;
constexpr DWORD kGenericAll = 0x10000000;
constexpr DWORD kMaximumAllowed = 0x02000000;
constexpr DWORD kReadControl = 0x00020000;

// Generic rights as the service control manager maps them.
DWORD MapAccess(DWORD access, bool manager) {
    const DWORD all = manager ? SC_MANAGER_ALL_ACCESS : SERVICE_ALL_ACCESS;
    // Generic bits are stripped and replaced by specific ones, because handle checks compare
    // specific bits. On a manager handle 0xA0000000, read plus execute, becomes read control,
    // enumerate, lock status, connect and lock, without the right to create services. Other bits
    // pass through unchanged.
    DWORD mapped =
        access & ~(kGenericRead | kGenericWrite | kGenericExecute | kGenericAll | kMaximumAllowed);
    // Maximum allowed yields the full set, as no per-service permissions are consulted here.
    if (access & (kGenericAll | kMaximumAllowed))
        mapped |= all;
    if (access & kGenericRead)
        mapped |=
            kReadControl | (manager ? SC_MANAGER_ENUMERATE_SERVICE | SC_MANAGER_QUERY_LOCK_STATUS
                                    : SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS |
                                          SERVICE_INTERROGATE | SERVICE_ENUMERATE_DEPENDENTS);
    if (access & kGenericWrite)
        mapped |= manager ? SC_MANAGER_CREATE_SERVICE | SC_MANAGER_MODIFY_BOOT_CONFIG
                          : SERVICE_CHANGE_CONFIG;
    if (access & kGenericExecute)
        mapped |= manager ? SC_MANAGER_CONNECT | SC_MANAGER_LOCK
                          : SERVICE_START | SERVICE_STOP | SERVICE_PAUSE_CONTINUE |
                                SERVICE_USER_DEFINED_CONTROL;
    return mapped;
}

// This id is stamped on each handle made in this file and compared on lookup, so a handle value
// copied into another process is invalid there.
ULONG CallerProcess() {
    return static_cast<ULONG>(PsGetCurrentProcess()->Id());
}

// The limit counts UTF-16 units. Refusing the backslash also keeps the name a single key below the
// services key.
bool ValidName(const std::u16string& name) {
    return !name.empty() && name.size() <= 256 && name.find(u'\\') == std::u16string::npos &&
           name.find(u'/') == std::u16string::npos;
}

} // namespace

ServiceManager::ServiceManager(Subsystem& subsystem) : subsystem_(subsystem) {
    ServiceManager* expected = nullptr;
    // The exchange succeeds only while the slot is empty, so a second manager can't displace the
    // first.
    if (!gCurrent.compare_exchange_strong(expected, this))
        kernel::VerifierStop("SERVICE_MANAGER_ALREADY_ACTIVE",
                             "a second service control manager was created");
    if (DeviceNotifications* notifications = DeviceNotifications::TryCurrent())
        notifications->SetServices(this);
}

ServiceManager::~ServiceManager() {
    // Detached before the members go, so that the notifications no longer hold a pointer to this
    // object.
    if (DeviceNotifications* notifications = DeviceNotifications::TryCurrent())
        notifications->SetServices(nullptr);
    gCurrent.store(nullptr);
}

ServiceManager* ServiceManager::TryCurrent() {
    // Acquire pairs with the exchange in the constructor, which runs after the members are
    // initialized, so a caller that sees the pointer sees them too.
    return gCurrent.load(std::memory_order_acquire);
}

// Values run 0x5C0000, 0x5C0008, 0x5C0010 and so on. Closing one doesn't return it for reuse, so a
// stale handle isn't mistaken for a newer one. The caller must hold mutex_.
SC_HANDLE ServiceManager::AddHandleLocked(Handle handle) {
    const ULONG_PTR value = nextHandle_;
    nextHandle_ += 8;
    handles_[value] = std::move(handle);
    return reinterpret_cast<SC_HANDLE>(value);
}

// A wrong kind or a foreign owner looks the same as an unknown handle; only a missing right gives
// access denied. On success the pointer leads into handles_ and holds only until that entry is
// erased, so use it under the same lock.
DWORD ServiceManager::FindHandleLocked(SC_HANDLE handle, bool manager, DWORD access,
                                       Handle** found) {
    // Pruning erases entries, so it has to come before the iterator is taken.
    ForgetEndedProcessesLocked();
    const auto it = handles_.find(reinterpret_cast<ULONG_PTR>(handle));
    if (it == handles_.end() || it->second.manager != manager ||
        it->second.processId != CallerProcess())
        return ERROR_INVALID_HANDLE;
    // Every requested bit must be held: with 5 held, a request for 4 passes, but 6 leaves only 4
    // and is denied.
    if ((it->second.access & access) != access)
        return ERROR_ACCESS_DENIED;
    *found = &it->second;
    return ERROR_SUCCESS;
}

// Records are made on first use in the stopped state, so a service that was never started can
// still be queried. Lookup ignores case. The reference lasts until RemoveIfUnusedLocked erases the
// record.
ServiceManager::Runtime& ServiceManager::RuntimeLocked(std::u16string_view name) {
    auto it = runtimes_.find(name);
    if (it == runtimes_.end()) {
        auto runtime = std::make_shared<Runtime>();
        runtime->name = std::u16string(name);
        runtime->status.dwCurrentState = SERVICE_STOPPED;
        sched::InitializeEvent(&runtime->started, true, false);
        runtime->started.Header.Name = "service start";
        it = runtimes_.emplace(runtime->name, runtime).first;
    }
    return *it->second;
}

// Works on demand, so callers must refresh before trusting the state. A record without a process
// is left alone, as there is no end to detect.
void ServiceManager::RefreshLocked(Runtime& runtime) {
    // A program that ended without reporting its service stopped.
    if (runtime.status.dwCurrentState != SERVICE_STOPPED && runtime.process &&
        runtime.process->Exited()) {
        runtime.status.dwCurrentState = SERVICE_STOPPED;
        runtime.status.dwWin32ExitCode = ERROR_PROCESS_ABORTED;
        runtime.status.dwControlsAccepted = 0;
        runtime.status.dwProcessId = 0;
        runtime.dispatcher.reset();
    }
}

void ServiceManager::ForgetEndedProcessesLocked() {
    // Names are gathered first and checked after the walk, when the dead handles are already gone
    // from handles_. Two handles to one service list it twice; once the first check has removed
    // it, the second finds no entry and returns.
    std::vector<std::u16string> released;
    for (auto it = handles_.begin(); it != handles_.end();) {
        const auto process = subsystem_.FindProcessById(it->second.processId);
        if (process && process->Exited()) {
            if (!it->second.manager)
                released.push_back(it->second.service);
            it = handles_.erase(it);
        } else {
            ++it;
        }
    }
    for (const auto& name : released)
        RemoveIfUnusedLocked(name);
}

// Removal needs all three: the delete mark, a stopped service and no open service handle from any
// process. The name is taken by value, so erasing the runtime record can't destroy the string in
// use.
void ServiceManager::RemoveIfUnusedLocked(std::u16string name) {
    const auto config = ReadService(name);
    if (!config || !config->markedForDelete)
        return;
    if (const auto it = runtimes_.find(name); it != runtimes_.end()) {
        RefreshLocked(*it->second);
        if (it->second->status.dwCurrentState != SERVICE_STOPPED)
            return;
    }
    for (const auto& [value, handle] : handles_)
        if (!handle.manager && base::EqualNoCase(handle.service, name))
            return;
    RemoveService(name);
    // Dropping the record lets a later service of the same name begin with a fresh one.
    runtimes_.erase(name);
}

void ServiceManager::ReportLocked(const Runtime& runtime, SERVICE_STATUS_PROCESS* status) const {
    *status = runtime.status;
    // A type not yet set is filled in from the database, in the caller's copy only.
    if (status->dwServiceType == 0)
        if (const auto config = ReadService(runtime.name))
            status->dwServiceType = config->type;
}

DWORD ServiceManager::OpenManager(LPCWSTR machine, LPCWSTR database, DWORD access,
                                  SC_HANDLE* handle) {
    *handle = nullptr;
    // Only this machine's active database exists.
    if (machine != nullptr && machine[0] != 0)
        return ERROR_INVALID_NAME;
    if (database != nullptr && !base::EqualNoCase(database, SERVICES_ACTIVE_DATABASEW))
        return ERROR_DATABASE_DOES_NOT_EXIST;
    // SC_MANAGER_CONNECT is added whatever was asked for, so even an access of 0 gives a handle
    // that Open accepts.
    std::lock_guard lock(mutex_);
    *handle = AddHandleLocked(
        Handle{true, {}, MapAccess(access, true) | SC_MANAGER_CONNECT, CallerProcess()});
    return ERROR_SUCCESS;
}

DWORD ServiceManager::Create(SC_HANDLE manager, ServiceConfig config, DWORD access,
                             SC_HANDLE* handle) {
    *handle = nullptr;
    // Held from the checks through the write, so two calls to this manager can't both find the
    // same name free. The order of the checks decides which error is returned when several apply.
    std::lock_guard lock(mutex_);
    Handle* owner = nullptr;
    if (const DWORD error = FindHandleLocked(manager, true, SC_MANAGER_CREATE_SERVICE, &owner))
        return error;
    if (!ValidName(config.name))
        return ERROR_INVALID_NAME;
    // The interactive flag is set aside only for programs: 0x110 reduces to 0x10 and passes, while
    // a driver type carrying the flag matches nothing and is refused.
    const DWORD base = config.type & ~SERVICE_INTERACTIVE_PROCESS;
    const bool win32 = base == SERVICE_WIN32_OWN_PROCESS || base == SERVICE_WIN32_SHARE_PROCESS;
    const bool driver =
        config.type == SERVICE_KERNEL_DRIVER || config.type == SERVICE_FILE_SYSTEM_DRIVER;
    // Start values run from 0 for boot to 4 for disabled. Drivers may use them all, programs only
    // 2 to 4.
    if ((!win32 && !driver) || config.start > SERVICE_DISABLED ||
        (win32 && config.start < SERVICE_AUTO_START) ||
        config.errorControl > SERVICE_ERROR_CRITICAL || config.imagePath.empty())
        return ERROR_INVALID_PARAMETER;
    // A service marked for deletion keeps its name until its key is removed.
    if (const auto existing = ReadService(config.name))
        return existing->markedForDelete ? ERROR_SERVICE_MARKED_FOR_DELETE : ERROR_SERVICE_EXISTS;
    if (config.displayName.empty())
        config.displayName = config.name;
    // Key names and display names share one space, so both new names are checked against both
    // names of every other service.
    if (!ServiceWithDisplayName(config.displayName, config.name).empty() ||
        !ServiceWithDisplayName(config.name, config.name).empty())
        return ERROR_DUPLICATE_SERVICE_NAME;
    if (config.account.empty())
        config.account = u"LocalSystem";
    WriteService(config);
    *handle =
        AddHandleLocked(Handle{false, config.name, MapAccess(access, false), CallerProcess()});
    return ERROR_SUCCESS;
}

DWORD ServiceManager::Open(SC_HANDLE manager, LPCWSTR name, DWORD access, SC_HANDLE* handle) {
    *handle = nullptr;
    std::lock_guard lock(mutex_);
    Handle* owner = nullptr;
    if (const DWORD error = FindHandleLocked(manager, true, SC_MANAGER_CONNECT, &owner))
        return error;
    if (name == nullptr)
        return ERROR_INVALID_ADDRESS;
    // Reading one unit past the limit of 256 makes a name of 300 units arrive as 257 and fail,
    // instead of being cut to a valid name.
    const std::u16string wanted(name, base::WideLengthBounded(name, 257));
    if (!ValidName(wanted))
        return ERROR_INVALID_NAME;
    // A marked service can still be opened, and the new handle then holds off its removal as well.
    const auto config = ReadService(wanted);
    if (!config)
        return ERROR_SERVICE_DOES_NOT_EXIST;
    *handle =
        AddHandleLocked(Handle{false, config->name, MapAccess(access, false), CallerProcess()});
    return ERROR_SUCCESS;
}

DWORD ServiceManager::Close(SC_HANDLE handle) {
    std::lock_guard lock(mutex_);
    // Looked up directly, since closing accepts both kinds of handle and needs no access right.
    const auto it = handles_.find(reinterpret_cast<ULONG_PTR>(handle));
    if (it == handles_.end() || it->second.processId != CallerProcess())
        return ERROR_INVALID_HANDLE;
    // The copy keeps the service's name past the erase. The entry must go first, or the unused
    // check would count this very handle and keep the service.
    const Handle closed = it->second;
    handles_.erase(it);
    if (!closed.manager)
        RemoveIfUnusedLocked(closed.service);
    return ERROR_SUCCESS;
}

DWORD ServiceManager::Delete(SC_HANDLE service) {
    std::lock_guard lock(mutex_);
    Handle* handle = nullptr;
    if (const DWORD error = FindHandleLocked(service, false, DELETE, &handle))
        return error;
    const auto config = ReadService(handle->service);
    if (!config)
        return ERROR_SERVICE_DOES_NOT_EXIST;
    if (config->markedForDelete)
        return ERROR_SERVICE_MARKED_FOR_DELETE;
    // Only the mark is set, because the caller's own handle is still open; the key goes in
    // RemoveIfUnusedLocked.
    MarkServiceDeleted(config->name);
    return ERROR_SUCCESS;
}

DWORD ServiceManager::SetDescription(SC_HANDLE service, const SERVICE_DESCRIPTIONW* description) {
    std::lock_guard lock(mutex_);
    Handle* handle = nullptr;
    if (const DWORD error = FindHandleLocked(service, false, SERVICE_CHANGE_CONFIG, &handle))
        return error;
    if (description == nullptr)
        return ERROR_INVALID_PARAMETER;
    const auto config = ReadService(handle->service);
    if (!config || config->markedForDelete)
        return ERROR_SERVICE_MARKED_FOR_DELETE;
    // Null text changes nothing, but it is tested after the deletion state, so a marked service
    // still reports its error.
    if (description->lpDescription == nullptr)
        return ERROR_SUCCESS;
    // Text beyond 32767 units is cut off rather than refused.
    const std::u16string text(description->lpDescription,
                              base::WideLengthBounded(description->lpDescription, 32767));
    SetServiceDescription(config->name, &text);
    return ERROR_SUCCESS;
}

DWORD ServiceManager::Query(SC_HANDLE service, SERVICE_STATUS_PROCESS* status) {
    std::lock_guard lock(mutex_);
    Handle* handle = nullptr;
    if (const DWORD error = FindHandleLocked(service, false, SERVICE_QUERY_STATUS, &handle))
        return error;
    Runtime& runtime = RuntimeLocked(handle->service);
    // Must precede the report, or a service whose program has ended would still show its last
    // state.
    RefreshLocked(runtime);
    ReportLocked(runtime, status);
    return ERROR_SUCCESS;
}

// Takes mutex_, which isn't recursive, so it must not be called with that lock held. The null test
// keeps a null recipient from matching a service that has no status handle.
bool ServiceManager::IsRecipient(HANDLE recipient) {
    std::lock_guard lock(mutex_);
    return std::any_of(runtimes_.begin(), runtimes_.end(), [&](const auto& entry) {
        return entry.second->statusHandle != nullptr &&
               entry.second->statusHandle == static_cast<SERVICE_STATUS_HANDLE>(recipient);
    });
}

} // namespace platform::win32
