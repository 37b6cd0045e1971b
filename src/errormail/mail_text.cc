#include "errormail/mail_text.h"

#include <fmt/format.h>

#include "util/quote.h"

namespace errormail {

std::string MailTime(const platform::LocalTime& time) {
  std::string text = fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", time.year, time.month,
                                 time.day, time.hour, time.minute, time.second);
  // Integer division cuts, never rounds: 129'999'999 gives 12 and ".12", 500'000'000 gives 50 and
  // ".5", 10'000'000 gives 1 and ".01".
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

std::string Subject(std::string_view host_name, std::size_t errors) {
  if (errors <= 1) return Subject(host_name);
  return fmt::format("{} errors in {} on {}", errors, kApplicationName, host_name);
}

std::string Subject(std::string_view host_name, const GatheredErrors& errors) {
  std::string subject = Subject(host_name, errors.count());
  if (!errors.kinds.empty()) subject += fmt::format(": {}", fmt::join(errors.kinds, ", "));
  return subject;
}

namespace {

std::string UnlistedLine(std::size_t unlisted) {
  return fmt::format("… and {} more {}, see the log", unlisted, unlisted == 1 ? "error" : "errors");
}

}  // namespace

std::string Body(std::string_view host_name, std::string_view outbound_address,
                 const GatheredErrors& errors) {
  std::string body;
  for (std::size_t i = 0; i < errors.listed.size(); ++i) {
    // The count goes before the entry at this index. With three listed and `unlisted_at` 2, it
    // stands between the second and the third, which was added after the flood.
    if (errors.unlisted > 0 && i == errors.unlisted_at) {
      body += "\n\n\n" + UnlistedLine(errors.unlisted);
    }
    const ReportedError& error = errors.listed[i];
    if (i == 0) {
      body +=
          Body(host_name, outbound_address, MailTime(error.time), util::EscapeControls(error.text));
    } else {
      body += fmt::format("\n\n\nThen at {}:\n\n{}", MailTime(error.time),
                          util::EscapeControls(error.text));
    }
  }
  // With nothing listed behind the gap, the loop never reaches that index, so the count is added
  // here.
  if (errors.unlisted > 0 && errors.unlisted_at >= errors.listed.size()) {
    body += "\n\n\n" + UnlistedLine(errors.unlisted);
  }
  return body;
}

}  // namespace errormail
