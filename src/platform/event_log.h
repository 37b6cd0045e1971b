#pragma once
// The system's own log, where administrators and their monitoring look: the
// Windows event log (Application, under the event source "Lumeport"), syslog
// elsewhere. Entries are written as they come, from any thread; a failure to
// write one is silent, since the program's own log holds the same text.

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "base/result.h"

namespace platform {

enum class EventType { kError, kInformation };

// Writes one entry with the event ID `id` and `text` as its only string.
void WriteSystemEvent(EventType type, std::uint32_t id, std::string_view text);

// The name of the event source.
inline constexpr char kEventSourceName[] = "Lumeport";

// Registers the event source with `program` as its message file, so that the
// event viewer can show the entries' texts (Windows; nothing elsewhere).
Status RegisterEventLogSource(const std::filesystem::path& program);
// Removes the registration; a source that is not registered is no error.
Status UnregisterEventLogSource();

}  // namespace platform
