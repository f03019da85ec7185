// The text of an event log entry as a reader of the log sees it: the message of the entry's
// id in the message file its source registered ("EventMessageFile" of the source's key under
// HKLM\SYSTEM\CurrentControlSet\Services\EventLog\<log>), with %1, %2, ... replaced by the entry's
// strings. A source or id without a message gives a text that says so and lists the strings.
#pragma once

#include <optional>
#include <string>

#include "platform/kernel/eventlog.h"

namespace platform::win32 {

inline constexpr char16_t kEventLogKey[] = u"SYSTEM\\CurrentControlSet\\Services\\EventLog";

std::u16string EventMessageText(const kernel::EventLogEntry& entry);

// A message text with its inserts: %n for n from 1 to 99 (with an optional !printf-format!,
// which is not applied), %% for a percent sign; an insert without a string stays as written.
std::u16string InsertStrings(std::u16string_view text, const std::vector<std::u16string>& strings);

} // namespace platform::win32
