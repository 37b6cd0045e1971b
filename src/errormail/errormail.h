#pragma once
// The error mail notifier: every Error and Fatal of a component logger hands
// its text to Send, which mails it to the configured recipients when the
// configured mail level says so.
//
// Settings come from the "global" object of config.json in the working
// directory (errormailto, errormaillevel, smtphost, smtpport, smtpfrom,
// smtpcafile) and the password from the environment variable
// LUMEPORT_SMTP_PASSWORD. They are read once by Init, at start-up, before any
// other thread exists, and only read afterwards.

#include <string_view>

#include "util/result.h"

namespace errormail {

// Reads the settings. A missing or unreadable config.json, or one without a
// usable "global" object, leaves a mail level that never mails; nothing is
// reported.
void Init();

// Mails `text` when the mail level calls for a mail at `level` ("error" or
// "fatal"), synchronously. Ok when no mail was due or the mail was handed to
// the server; otherwise the reason, which never contains the password.
Status Send(std::string_view level, std::string_view text);

}  // namespace errormail
