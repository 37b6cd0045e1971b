// Sends one error mail through the real notifier, for the end-to-end tests in
// tests/test_errormail.py: they start an SMTP server, write config.json into a
// scratch folder and run this test there with the level and the text in the
// environment. Without them it is skipped.

#include <chrono>
#include <iostream>

#include <gtest/gtest.h>

#include "errormail/errormail.h"
#include "platform/system.h"

namespace errormail {
namespace {

TEST(ErrorMailDriver, SendOnce) {
  const auto level = platform::GetEnvironment("LUMEPORT_MAILTEST_LEVEL");
  if (!level) GTEST_SKIP() << "driven by tests/test_errormail.py";
  const std::string text = platform::GetEnvironment("LUMEPORT_MAILTEST_TEXT").value_or("");

  Init();
  const auto start = std::chrono::steady_clock::now();
  const Status sent = Send(*level, text);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;

  std::cout << "MAILTEST SECONDS " << took.count() << "\n"
            << "MAILTEST RESULT " << (sent.ok() ? "ok" : "error: " + sent.error()) << std::endl;
}

}  // namespace
}  // namespace errormail
