/*
 * Writes entries to the Windows event log and manages the registry key that describes their
 * source. WriteSystemEvent takes a handle opened on first use and passes the text through
 * EventInsertionString before reporting it. Registering and unregistering work on the registry
 * alone and do not touch that handle.
 */
#include <fmt/format.h>

#include <mutex>
#include <string>

#include "platform/event_log.h"
#include "platform/event_text_win32.h"
#include "platform/system_error.h"
#include "platform/win32_common.h"

namespace platform {
namespace {

// The last part must stay equal to kEventSourceName: the system looks up a source's message file
// under the key of that name.
constexpr wchar_t kSourceKey[] =
    L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\Lumeport";
// Error, warning and information entries.
constexpr DWORD kTypesSupported =
    EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE;
// An entry's string may hold 31,839 characters; a longer one is refused whole.
constexpr std::size_t kMaxEventText = 31000;

// The static is initialized once, even when several threads arrive together, and the handle stays
// open until the process ends. A failed opening is remembered too, so later entries are then
// dropped.
HANDLE Source() {
  static HANDLE source = [] {
    return ::RegisterEventSourceW(nullptr, win32::Widen(kEventSourceName).c_str());
  }();
  return source;
}

}  // namespace

void WriteSystemEvent(EventType type, std::uint32_t id, std::string_view text) {
  HANDLE source = Source();
  if (!source) return;
  // Must outlive the ReportEventW call, since the array below only points into it.
  const std::wstring wide = win32::EventInsertionString(text, kMaxEventText);
  const wchar_t* strings[] = {wide.c_str()};
  (void)::ReportEventW(source,
                       type == EventType::kError ? EVENTLOG_ERROR_TYPE : EVENTLOG_INFORMATION_TYPE,
                       0, id, nullptr, 1, 0, strings, nullptr);
}

Status RegisterEventLogSource(const std::filesystem::path& program) {
  HKEY key = nullptr;
  // Opens the key when it already exists, so registering again just overwrites the values.
  LSTATUS rc = ::RegCreateKeyExW(HKEY_LOCAL_MACHINE, kSourceKey, 0, nullptr, 0, KEY_SET_VALUE,
                                 nullptr, &key, nullptr);
  if (rc != ERROR_SUCCESS) {
    return Error{fmt::format("cannot register the event source {}: {}", kEventSourceName,
                             SystemErrorText(static_cast<int>(rc)))};
  }
  const std::wstring file = program.wstring();
  // The size counts bytes and includes the terminating zero: a path of 10 characters gives 22.
  rc = ::RegSetValueExW(key, L"EventMessageFile", 0, REG_EXPAND_SZ,
                        reinterpret_cast<const BYTE*>(file.c_str()),
                        static_cast<DWORD>((file.size() + 1) * sizeof(wchar_t)));
  // The second value is written only after the first succeeded, so rc keeps the first failure
  // until the key is closed.
  if (rc == ERROR_SUCCESS) {
    rc = ::RegSetValueExW(key, L"TypesSupported", 0, REG_DWORD,
                          reinterpret_cast<const BYTE*>(&kTypesSupported), sizeof kTypesSupported);
  }
  ::RegCloseKey(key);
  if (rc != ERROR_SUCCESS) {
    return Error{fmt::format("cannot register the event source {}: {}", kEventSourceName,
                             SystemErrorText(static_cast<int>(rc)))};
  }
  return {};
}

Status UnregisterEventLogSource() {
  LSTATUS rc = ::RegDeleteKeyW(HKEY_LOCAL_MACHINE, kSourceKey);
  // A missing key counts as success, so removal can be repeated.
  if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) {
    return Error{fmt::format("cannot remove the event source {}: {}", kEventSourceName,
                             SystemErrorText(static_cast<int>(rc)))};
  }
  return {};
}

}  // namespace platform
