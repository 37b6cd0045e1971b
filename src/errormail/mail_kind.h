#pragma once
// What a mail's subject says happened, by the kind of the entry that is
// mailed: "file set aside", "Lumeport ended". Entries of no particular
// kind (a plain error) add nothing to the subject.

#include <string_view>

#include "logger/event.h"

namespace errormail {

std::string_view MailKind(logger::Event event);

}  // namespace errormail
