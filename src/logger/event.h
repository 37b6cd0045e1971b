#pragma once
// The kinds of log entries that also go to the system's event log, each with
// an event ID of its own. Monitoring filters on these IDs, so they never
// change; the manual lists them, and the Windows program's message table
// (src/logger/event_messages.mc) holds one message for each.

#include <cstdint>

namespace logger {

enum class Event : std::uint32_t {
  kError = 1000,             // an error (each mailed error is one)
  kFatal = 1001,             // an error that ended the program
  kConfigUnreadable = 1002,  // config.json unreadable or a setting missing; the program ended
  kFileSetAside = 1003,      // an import file was moved into "failed"
  kErpUnreachable = 1004,    // the ERP cannot be reached: the files wait
  kServiceStarted = 2000,    // the service began to watch the folder
  kServiceStopped = 2001,    // the service ended after a stop
  kErpReachable = 2002,      // the ERP can be reached again after an outage
};

// Every kind, for the tables that must list them all.
inline constexpr Event kAllEvents[] = {
    Event::kError,          Event::kFatal,          Event::kConfigUnreadable,
    Event::kFileSetAside,   Event::kErpUnreachable, Event::kServiceStarted,
    Event::kServiceStopped, Event::kErpReachable};

// Whether entries of this kind are errors (else information).
constexpr bool IsErrorEvent(Event event) { return static_cast<std::uint32_t>(event) < 2000; }

}  // namespace logger
