#include <fmt/format.h>
#include <syslog.h>

#include <mutex>
#include <string>

#include "platform/event_log.h"

namespace platform {

void WriteSystemEvent(EventType type, std::uint32_t id, std::string_view text) {
  static std::once_flag opened;
  std::call_once(opened, [] { ::openlog("lumeport", LOG_PID, LOG_DAEMON); });
  // syslog has no event IDs: the ID leads the text, where filters find it.
  const std::string entry = fmt::format("[{}] {}", id, text);
  ::syslog(type == EventType::kError ? LOG_ERR : LOG_INFO, "%s", entry.c_str());
}

Status RegisterEventLogSource(const std::filesystem::path&) { return {}; }
Status UnregisterEventLogSource() { return {}; }

}  // namespace platform
