#include "errormail/mail_text.h"

#include <fmt/format.h>

namespace errormail {

std::string MailTime(const platform::LocalTime& time) {
  std::string text = fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", time.year, time.month,
                                 time.day, time.hour, time.minute, time.second);
  const int hundredths = time.nanosecond / 10'000'000;
  if (hundredths == 0) return text;
  if (hundredths % 10 == 0) return text + fmt::format(".{}", hundredths / 10);
  return text + fmt::format(".{:02}", hundredths);
}

std::string Subject(std::string_view host_name) {
  return fmt::format("Error in {} on {}", kApplicationName, host_name);
}

std::string Body(std::string_view host_name, std::string_view outbound_address,
                 std::string_view time, std::string_view text) {
  return fmt::format("The following error occurred in {} on {}({}) at {}\n\n\n{}", kApplicationName,
                     host_name, outbound_address, time, text);
}

}  // namespace errormail
