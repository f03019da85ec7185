// Kernel registry routines over the machine's registry store. Names are kernel names:
// "\Registry\Machine\..." is HKEY_LOCAL_MACHINE and "\Registry\User\..." HKEY_USERS (the
// machine's one user is "\Registry\User\<sid>"), or relative to an open key given as
// RootDirectory. Keys are always case-insensitive. Handles are kernel handles (close them
// with ZwClose) and carry the access they were opened with: a routine that needs more
// answers STATUS_ACCESS_DENIED. All routines run at PASSIVE_LEVEL only, and can be made to
// fail on demand (FaultSite::RegistryOpen/Create keyed by the name as given,
// RegistryQuery/Set keyed by the value name, RegistryDelete by the value name or the key's
// kernel name) with STATUS_INSUFFICIENT_RESOURCES.
#pragma once

#include "platform/base/wintypes.h"
#include "platform/kernel/ntstatus.h"
#include "platform/kernel/registry_store.h"
#include "platform/kernel/registry_types.h"
#include "platform/kernel/rtl_handles.h"
#include "platform/kernel/unicode_string.h"

NTSTATUS ZwOpenKey(PHANDLE KeyHandle, ACCESS_MASK DesiredAccess,
                   POBJECT_ATTRIBUTES ObjectAttributes);
// Creates only the last component (a missing parent is STATUS_OBJECT_NAME_NOT_FOUND).
// *Disposition (optional) is REG_CREATED_NEW_KEY or REG_OPENED_EXISTING_KEY.
NTSTATUS ZwCreateKey(PHANDLE KeyHandle, ACCESS_MASK DesiredAccess,
                     POBJECT_ATTRIBUTES ObjectAttributes, ULONG TitleIndex, PUNICODE_STRING Class,
                     ULONG CreateOptions, PULONG Disposition);
// Information classes: KeyValueBasicInformation, KeyValueFullInformation,
// KeyValuePartialInformation. *ResultLength is always the size of the complete record.
// STATUS_BUFFER_TOO_SMALL when Length does not hold the record's fixed part (nothing is
// written), STATUS_BUFFER_OVERFLOW when it holds that but not the rest (only the fixed part
// is written), STATUS_OBJECT_NAME_NOT_FOUND for a missing value.
NTSTATUS ZwQueryValueKey(HANDLE KeyHandle, PUNICODE_STRING ValueName,
                         KEY_VALUE_INFORMATION_CLASS KeyValueInformationClass,
                         PVOID KeyValueInformation, ULONG Length, PULONG ResultLength);
NTSTATUS ZwSetValueKey(HANDLE KeyHandle, PUNICODE_STRING ValueName, ULONG TitleIndex, ULONG Type,
                       PVOID Data, ULONG DataSize);
NTSTATUS ZwDeleteValueKey(HANDLE KeyHandle, PUNICODE_STRING ValueName);
// Needs DELETE access; a key with subkeys is STATUS_CANNOT_DELETE. The handle stays open.
NTSTATUS ZwDeleteKey(HANDLE KeyHandle);
// Key information classes: KeyBasicInformation, KeyNodeInformation, KeyFullInformation
// (and KeyNameInformation for ZwQueryKey); same buffer rules as ZwQueryValueKey.
// STATUS_NO_MORE_ENTRIES past the last subkey or value.
NTSTATUS ZwEnumerateKey(HANDLE KeyHandle, ULONG Index, KEY_INFORMATION_CLASS KeyInformationClass,
                        PVOID KeyInformation, ULONG Length, PULONG ResultLength);
NTSTATUS ZwEnumerateValueKey(HANDLE KeyHandle, ULONG Index,
                             KEY_VALUE_INFORMATION_CLASS KeyValueInformationClass,
                             PVOID KeyValueInformation, ULONG Length, PULONG ResultLength);
NTSTATUS ZwQueryKey(HANDLE KeyHandle, KEY_INFORMATION_CLASS KeyInformationClass,
                    PVOID KeyInformation, ULONG Length, PULONG ResultLength);
// Writes the registry file when anything changed.
NTSTATUS ZwFlushKey(HANDLE KeyHandle);

namespace platform::kernel {
// A kernel handle on a key of the store, with the given access (for routines that find a key
// another way, such as a device's registry key).
NTSTATUS OpenKeyHandle(RegistryStore& store, const RegistryStore::KeyRef& key,
                       ACCESS_MASK desiredAccess, PHANDLE handle);
} // namespace platform::kernel
