// errormail_send_driver: drives the real notifier for the end-to-end tests in
// tests/test_errormail.py. They start an SMTP server, write config.json into a
// scratch folder and run this program there; LUMEPORT_SMTP_PASSWORD comes from
// their environment as it would for the service.
//
//   errormail_send_driver send LEVEL TEXT
//       one Send at LEVEL with TEXT, then Flush; prints how long both took and
//       the reason of a failed mail, or why mails are off
//   errormail_send_driver burst COUNT
//       logs COUNT errors through a real logger in the working folder and then
//       a fatal error, which ends the process with 125

#include <fmt/format.h>

#include <charconv>
#include <chrono>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "errormail/errormail.h"
#include "logger/logger.h"

namespace {

int SendOnce(std::string_view level, std::string_view text) {
  errormail::Init();
  std::optional<std::string> failure;
  const auto start = std::chrono::steady_clock::now();
  errormail::Send(level, text, logger::Event::kError,
                  [&](const std::string& reason) { failure = reason; });
  errormail::Flush();
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;

  // Settings that cannot give a mail turn mails off rather than fail each.
  // (Only where the level asks for mails: otherwise the level is the reason.)
  const std::string problem = errormail::MailSettingsProblem();
  const std::string off = errormail::MailsOffBecause() == problem ? problem : "";
  std::cout << "MAILTEST SECONDS " << took.count() << "\n"
            << "MAILTEST RESULT "
            << (failure       ? "error: " + *failure
                : off.empty() ? std::string("ok")
                              : "off: " + off)
            << std::endl;
  return 0;
}

[[noreturn]] void BurstThenFatal(int count) {
  errormail::Init();
  logger::SetNotifier(errormail::Send);
  const logger::Logger log = logger::New("driver");
  for (int i = 1; i <= count; ++i) log.Error(fmt::format("error {} of {}", i, count));
  log.Fatal("after the burst");
}

std::optional<int> Count(std::string_view text) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
  return value;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view command = argc > 1 ? argv[1] : "";
  if (command == "send" && argc == 4) return SendOnce(argv[2], argv[3]);
  if (command == "burst" && argc == 3) {
    if (const auto count = Count(argv[2])) BurstThenFatal(*count);
  }
  std::cerr << "usage: errormail_send_driver send LEVEL TEXT | burst COUNT\n";
  return 2;
}
