/*
 * Decides by exact word comparison whether a report is mailed.
 */
#include "errormail/level.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace errormail {

bool CheckLevel(std::string_view mail_level, std::string_view level) {
  // Only the configured word is lowered; `level` must already be in lower case.
  std::string lower(mail_level);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (lower == "error") return level == "error" || level == "fatal";
  if (lower == "fatal") return level == "fatal";
  return false;
}

}  // namespace errormail
