#include "errormail/mail_kind.h"

namespace errormail {

std::string_view MailKind(logger::Event event) {
  switch (event) {
    case logger::Event::kFileSetAside:
      return "file set aside";
    case logger::Event::kFatal:
    case logger::Event::kConfigUnreadable:
      return "Lumeport ended";
    case logger::Event::kErpUnreachable:
      return "ERP cannot be reached";
    case logger::Event::kError:
    case logger::Event::kErpReachable:
    case logger::Event::kServiceStarted:
    case logger::Event::kServiceStopped:
      break;
  }
  return "";
}

}  // namespace errormail
