// The service database as Windows keeps it: one key per service under
// HKLM\SYSTEM\CurrentControlSet\Services with "Type", "Start", "ErrorControl", "ImagePath",
// "DisplayName", "Group", "DependOnService", "ObjectName", "Description", and "DeleteFlag"
// while a deleted service waits for its handles and its process to go. A key without
// "Type" (such as the event log's) is no service.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/win32/minwindef.h"

namespace platform::win32 {

inline constexpr char16_t kServicesKey[] = u"SYSTEM\\CurrentControlSet\\Services";

struct ServiceConfig {
    std::u16string name; // the key's name as stored
    std::u16string displayName;
    DWORD type = 0;
    DWORD start = 0;
    DWORD errorControl = 0;
    std::u16string imagePath;
    std::u16string group;
    std::vector<std::u16string> dependencies;
    std::u16string account;
    std::u16string description;
    bool markedForDelete = false;
};

// The service's entry; none when there is no such service.
std::optional<ServiceConfig> ReadService(std::u16string_view name);
// Writes every value of the entry (creating the key).
void WriteService(const ServiceConfig& config);
// The name of another service whose name or display name is `displayName`, or empty.
std::u16string ServiceWithDisplayName(std::u16string_view displayName, std::u16string_view self);
// Null leaves the description; an empty one removes it.
void SetServiceDescription(std::u16string_view name, const std::u16string* description);
void MarkServiceDeleted(std::u16string_view name);
void RemoveService(std::u16string_view name);

} // namespace platform::win32
