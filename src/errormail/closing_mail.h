#pragma once
// The mail that closes an incident that an error mail opened (the ERP can be
// reached again, the watched folder is back), so that whoever got the first
// mail need not look whether it still holds.

#include <string>
#include <string_view>

#include "logger/logger.h"

namespace errormail {

// "Resolved in Lumeport on SRV01".
std::string ClosingSubject(std::string_view host_name);

// Laid out as an error mail's body: "The following was resolved in
// Lumeport on SRV01(10.0.0.5) at <time>", two empty lines, `text`.
std::string ClosingBody(std::string_view host_name, std::string_view outbound_address,
                        std::string_view time, std::string_view text);

// Mails `text` on its own, after every error mail reported before it, when
// errors are mailed at all (so the incident's error was mailed too). On the
// calling thread; a failure is a warning in `log`.
void SendClosing(std::string_view text, const logger::Logger& log);

}  // namespace errormail
