#include "errormail/closing_mail.h"

#include <fmt/format.h>

#include "errormail/deliver.h"
#include "errormail/errormail.h"
#include "errormail/mail_text.h"
#include "platform/local_time.h"
#include "util/clock.h"
#include "util/quote.h"

namespace errormail {

std::string ClosingSubject(std::string_view host_name) {
  return fmt::format("Resolved in {} on {}", kApplicationName, host_name);
}

std::string ClosingBody(std::string_view host_name, std::string_view outbound_address,
                        std::string_view time, std::string_view text) {
  return fmt::format("The following was resolved in {} on {}({}) at {}\n\n\n{}", kApplicationName,
                     host_name, outbound_address, time, util::EscapeControls(text));
}

void SendClosing(std::string_view text, const logger::Logger& log) {
  if (!MailsErrors()) return;
  // The mail that opened the incident may still wait in the outbox: it
  // must not arrive after the one that closes it.
  Flush();
  const std::string when = MailTime(platform::ToLocalTime(util::SystemNow()));
  Status sent = DeliverComposed([&](std::string_view host_name, std::string_view address) {
    return std::pair(ClosingSubject(host_name), ClosingBody(host_name, address, when, text));
  });
  if (!sent.ok()) log.Warn("cannot send the mail that closes the incident: " + sent.error());
}

}  // namespace errormail
