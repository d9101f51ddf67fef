// The event log: one syslog datagram per entry, sent to the system's log
// socket R/dev/log (under "/" that is journald's syslog socket), with the
// facility daemon. An entry that cannot be delivered is dropped, as a failed
// event-log call is ignored.
#pragma once

#include <string>
#include <string_view>

namespace vexa::eventlog {

// The entry types of the event log (ReportEventW's wType values).
enum class EventType : unsigned {
    Error = 0x0001,        // EVENTLOG_ERROR_TYPE
    Warning = 0x0002,      // EVENTLOG_WARNING_TYPE
    Information = 0x0004,  // EVENTLOG_INFORMATION_TYPE
};

// The syslog priority of an entry type with facility daemon: 27 error,
// 28 warning, 30 information.
int syslogPriority(EventType type);

// "<PRI>Mmm dd hh:mm:ss <source>[<pid>]: <text>" for the local time now.
std::string formatSyslogEntry(EventType type, std::string_view source, std::string_view text);

// Sends one entry of `source` to R/dev/log without waiting: a missing socket,
// a full queue or any other failure drops the entry silently.
void reportEvent(std::wstring_view source, EventType type, std::wstring_view text);

// R/dev/log.
std::string eventLogSocketPath();

}  // namespace vexa::eventlog
