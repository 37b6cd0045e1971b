#pragma once
// Which reported errors lead to a mail.

#include <string_view>

namespace errormail {

// The level word of Fatal; its mail cannot wait.
inline constexpr std::string_view kFatalLevel = "fatal";

// Whether a report at `level` ("error" from Error, "fatal" from Fatal) is
// mailed under the configured `mail_level`, read without regard to letter
// case: "error" mails both, "fatal" only fatal ones, anything else nothing
// (the start-up check refuses other values where it matters).
bool CheckLevel(std::string_view mail_level, std::string_view level);

}  // namespace errormail
