// Drives the real notifier for the end-to-end tests in tests/test_errormail.py:
// they start an SMTP server, write config.json into a scratch folder and run
// one of these tests there with their inputs in the environment. Without them
// the tests are skipped.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <optional>
#include <string>

#include "errormail/errormail.h"
#include "logger/logger.h"
#include "platform/system.h"

namespace errormail {
namespace {

// One Send at the level and with the text given, then Flush; prints how long
// both took and the reason of a failed mail.
TEST(ErrorMailDriver, SendOnce) {
  const auto level = platform::GetEnvironment("LUMEPORT_MAILTEST_LEVEL");
  if (!level) GTEST_SKIP() << "driven by tests/test_errormail.py";
  const std::string text = platform::GetEnvironment("LUMEPORT_MAILTEST_TEXT").value_or("");

  Init();
  std::optional<std::string> failure;
  const auto start = std::chrono::steady_clock::now();
  Send(*level, text, [&](const std::string& reason) { failure = reason; });
  Flush();
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;

  std::cout << "MAILTEST SECONDS " << took.count() << "\n"
            << "MAILTEST RESULT " << (failure ? "error: " + *failure : "ok") << std::endl;
}

// Logs a burst of errors through a real logger in the working folder and then
// a fatal error, which ends the process with 125.
TEST(ErrorMailDriver, BurstThenFatal) {
  const auto burst = platform::GetEnvironment("LUMEPORT_MAILTEST_BURST");
  if (!burst) GTEST_SKIP() << "driven by tests/test_errormail.py";

  Init();
  logger::SetNotifier(Send);
  const logger::Logger log = logger::New("driver");
  const int count = std::stoi(*burst);
  for (int i = 1; i <= count; ++i) log.Error(fmt::format("error {} of {}", i, count));
  log.Fatal("after the burst");
}

}  // namespace
}  // namespace errormail
