#include "logger/logger.h"

#include <fmt/format.h>

#include <atomic>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <thread>

#include "logger/archive.h"
#include "logger/line_format.h"
#include "logger/local_time_cache.h"
#include "logger/rotating_file.h"
#include "platform/event_log.h"
#include "platform/local_time.h"
#include "platform/path_text.h"
#include "platform/system.h"
#include "util/color.h"
#include "util/exit_codes.h"
#include "util/quote.h"

namespace logger {

namespace {
void TellLogWritable(const Status& written);
}  // namespace

// One level of one component: a fixed prefix and a lock under which a line is
// formatted and handed to the shared file in one write.
class LineWriter {
 public:
  LineWriter(std::string prefix, RotatingFile* file) : prefix_(std::move(prefix)), file_(file) {}

  void Output(std::string_view message) {
    std::lock_guard lock(mu_);
    buffer_ = FormatLine(prefix_, clock_.At(util::SystemNow()), message);
    // A line that cannot be written is lost; logging never fails its caller,
    // but LogWritable tells, and so does everything else that still works.
    Status written = file_ != nullptr ? file_->Write(buffer_) : Status(Error{"no log file"});
    if (log_written.load() != written.ok()) TellLogWritable(written);
  }

  // Whether the last line of any writer reached the log file.
  static inline std::atomic<bool> log_written{true};

 private:
  std::mutex mu_;
  std::string prefix_;
  std::string buffer_;
  LocalTimeCache clock_;
  RotatingFile* file_;
};

namespace {

Notifier notifier;
LogWritableHook log_writable_hook;

// With the quoting of the log file's lines: a value from an import file
// reaches the system's log no more raw than the log file.
void ToSystemLog(Event event, std::string_view message) {
  platform::WriteSystemEvent(
      IsErrorEvent(event) ? platform::EventType::kError : platform::EventType::kInformation,
      static_cast<std::uint32_t>(event), util::EscapeControls(message));
}

// The log's turn, told once by the writer whose line saw it. Under a lock of
// its own, so that two writers that see the same turn tell it once and a
// begin and its end are told in their order.
void TellLogWritable(const Status& written) {
  static std::mutex turn_mu;
  std::lock_guard lock(turn_mu);
  if (LineWriter::log_written.exchange(written.ok()) == written.ok()) return;
  if (written.ok()) {
    if (log_writable_hook) log_writable_hook("");
    return;
  }
  const std::string text = fmt::format(
      "cannot write the log file: {}; no row is imported until it can be written", written.error());
  std::fprintf(stderr, "%s\n", text.c_str());
  ToSystemLog(Event::kError, text);
  if (log_writable_hook) log_writable_hook(text);
  // A mail that cannot be sent cannot be logged either; the console hears
  // it. Sending happens on the mail's own thread: no row waits for it.
  if (notifier) {
    notifier("error", text, Event::kError, [](const std::string& reason) {
      std::fprintf(stderr, "cannot send error mail: %s\n", reason.c_str());
    });
  }
}

void ReportToStderr(const std::string& text) { std::fputs(text.c_str(), stderr); }

// A closed day's file is packed and the folder pruned beside the logging.
void didClose(const std::string& path, bool closed) {
  if (!closed) return;
  std::thread([path] {
    ZipAndPrune(platform::PathFromText(path), platform::WorkingDirectory().value_or("."),
                util::SystemNow(), ReportToStderr);
  }).detach();
}

// Created by the first New on the main thread before any other thread exists;
// never freed.
RotatingFile* getLogFile() {
  static RotatingFile* file = [] {
    std::unique_ptr<RotatingFile> rotating;
    auto working_dir = platform::WorkingDirectory().value_or(".");
    Status s = RotatingFile::NewDaily(platform::PathText(working_dir / "log" / "lumeport"),
                                      didClose, working_dir, util::SystemNow, &rotating);
    if (!s.ok()) {
      std::fprintf(stderr, "logging is off: cannot open the log file: %s\n", s.error().c_str());
    }
    return rotating.release();
  }();
  return file;
}

void Notify(const Logger& log, std::string_view level, std::string_view text, Event event) {
  if (!notifier) return;
  // The logger of the first error of a mail says that the mail failed.
  notifier(level, text, event,
           [log](const std::string& reason) { log.Warn("cannot send error mail: " + reason); });
}

}  // namespace

void SetNotifier(Notifier n) { notifier = std::move(n); }
void SetLogWritableHook(LogWritableHook hook) { log_writable_hook = std::move(hook); }

bool LogWritable() { return LineWriter::log_written.load(); }

void TidyClosedDays() {
  RotatingFile* file = getLogFile();
  if (file == nullptr) return;
  const auto current = platform::PathFromText(file->Path());
  TidyLogFolder(current.parent_path(), current, platform::WorkingDirectory().value_or("."),
                util::SystemNow(), ReportToStderr);
}

Logger New(std::string_view component) {
  RotatingFile* file = getLogFile();
  Logger log;
  log.info_logger_ = std::make_shared<LineWriter>(LinePrefix("INFO", component), file);
  log.warning_logger_ = std::make_shared<LineWriter>(LinePrefix("WARNING", component), file);
  log.error_logger_ = std::make_shared<LineWriter>(LinePrefix("ERROR", component), file);
  log.debug_logger_ = std::make_shared<LineWriter>(LinePrefix("DEBUG", component), file);
  return log;
}

namespace {
// A Logger that was never made by New writes nowhere, not even to the
// system's log.
void Output(const std::shared_ptr<LineWriter>& writer, std::string_view message) {
  if (writer) writer->Output(message);
}
}  // namespace

void Logger::Info(std::string_view message) const { Output(info_logger_, message); }
void Logger::Warn(std::string_view message) const { Output(warning_logger_, message); }
void Logger::Debug(std::string_view message) const { Output(debug_logger_, message); }

void Logger::Notice(Event event, std::string_view message) const {
  Output(info_logger_, message);
  if (info_logger_) ToSystemLog(event, message);
}

void Logger::Error(std::string_view message, Event event) const {
  Output(error_logger_, message);
  if (error_logger_) ToSystemLog(event, message);
  Notify(*this, "error", message, event);
}

void Logger::Fatal(std::string_view message, Event event) const {
  // Skip the trace's own frames and Fatal, so that it begins at the caller.
  std::vector<std::string> trace = platform::StackTrace(1);
  std::string trace_text = fmt::format("{}", fmt::join(trace, "\n"));
  std::string entry = fmt::format(" !!!FATAL!!! {}\n\n{}", message, trace_text);
  Output(error_logger_, entry);
  std::cout << color::FatalHighlight(fmt::format("\n !!!FATAL!!! {}\n", message)) << "\n"
            << trace_text << "\n";
  std::cout.flush();
  if (error_logger_) ToSystemLog(event, entry);
  Notify(*this, "fatal", entry, event);
  platform::ExitProcess(exit_codes::kFatal);
}

}  // namespace logger
