#include "logger/event.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace logger {
namespace {

std::string SourceFile(const std::string& name) {
  std::ifstream in(std::string(LUMEPORT_SOURCE_DIR) + "/" + name);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The Windows program's message table must have the one-string message for
// every event ID, or the event viewer shows no text for that kind; the manual
// must list every ID, since monitoring is set up from it.
TEST(Event, EveryKindHasItsMessageAndItsLineInTheManual) {
  const std::string messages = SourceFile("src/logger/event_messages.mc");
  const std::string manual = SourceFile("src/assets/doc/README.md");
  ASSERT_FALSE(messages.empty());
  ASSERT_FALSE(manual.empty());
  for (Event event : kAllEvents) {
    const auto id = static_cast<std::uint32_t>(event);
    const auto at = messages.find(fmt::format("\nMessageId={}\n", id));
    ASSERT_NE(at, std::string::npos) << id;
    const auto next = messages.find("\n.\n", at);
    EXPECT_NE(messages.substr(at, next - at).find("\n%1"), std::string::npos) << id;
    EXPECT_NE(manual.find(
                  fmt::format("| `{}` | {} |", id, IsErrorEvent(event) ? "Fehler" : "Information")),
              std::string::npos)
        << id;
  }
  // And nothing more: an ID in the table that the program never writes would
  // send an administrator looking for it.
  std::size_t listed = 0;
  for (auto at = messages.find("\nMessageId="); at != std::string::npos;
       at = messages.find("\nMessageId=", at + 1)) {
    ++listed;
  }
  EXPECT_EQ(listed, std::size(kAllEvents));
}

}  // namespace
}  // namespace logger
