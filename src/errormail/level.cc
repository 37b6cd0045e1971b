#include "errormail/level.h"

namespace errormail {

bool CheckLevel(std::string_view mail_level, std::string_view level) {
  if (mail_level == "error") return level == "error" || level == "fatal";
  if (mail_level == "fatal") return level == "fatal";
  return false;
}

}  // namespace errormail
