#pragma once
// Component loggers. Every logger writes through the one shared daily log file;
// a Logger is a cheap value that any thread may use. Log lines never go to the
// console.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "logger/event.h"

namespace logger {

class LineWriter;

// The error mail hook: given the level word ("error" or "fatal"), the text
// and the kind of entry (which the mail's subject names), it mails when its settings say so. When
// that mail cannot be sent it calls the report with the reason, once per mail; the report may come
// later and from another thread. For "fatal" it returns only when the mail is done.
using MailFailureReport = std::function<void(const std::string& reason)>;
using Notifier = std::function<void(std::string_view level, std::string_view text, Event event,
                                    MailFailureReport report)>;
void SetNotifier(Notifier notifier);

class Logger {
 public:
  void Info(std::string_view message) const;
  void Warn(std::string_view message) const;
  void Debug(std::string_view message) const;
  // Writes an INFO line that also goes to the system's event log as `event`.
  void Notice(Event event, std::string_view message) const;
  // Writes an ERROR line, hands the text to the error mail notifier and
  // writes it to the system's event log as `event`.
  void Error(std::string_view message, Event event = Event::kError) const;
  // Writes the message with a stack trace, shows it on the console, mails it,
  // writes it to the system's event log as `event` and ends the process with
  // exit code 125.
  [[noreturn]] void Fatal(std::string_view message, Event event = Event::kFatal) const;

 private:
  friend Logger New(std::string_view component);
  std::shared_ptr<LineWriter> info_logger_;
  std::shared_ptr<LineWriter> warning_logger_;
  std::shared_ptr<LineWriter> error_logger_;
  std::shared_ptr<LineWriter> debug_logger_;
};

// Whether the last line written by any logger of this process reached the
// log file (false also when no log file could be opened). What must be
// named where an operator finds it, such as a row that may be written twice,
// must not happen while it is false.
bool LogWritable();

// Told when lines stop reaching the log file, with what the console was
// told (the reason and that no row is imported), and with "" when a line
// reaches it again. The text also goes to the system's event log and to the
// error mail notifier, once each time the log turns unwritable. On the
// thread whose line turned it; set once at start-up, and it must not log.
using LogWritableHook = std::function<void(std::string_view unwritable_because)>;
void SetLogWritableHook(LogWritableHook hook);

// A logger for `component`; the first call opens the shared daily log file.
Logger New(std::string_view component);

// Packs the days closed while no process ran across midnight and prunes the
// log folder, so that it stays bounded without a service: for the commands a
// schedule starts every day. Opens the log file when no New has.
void TidyClosedDays();

}  // namespace logger
