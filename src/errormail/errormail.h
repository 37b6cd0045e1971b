#pragma once
// The error mail notifier: every Error and Fatal of a component logger hands
// its text to Send, which mails it to the configured recipients when the
// configured mail level says so.
//
// Mails leave from one sender thread (see outbox.h): an error never waits for
// the mail server, and a burst of errors becomes one mail. Fatal errors are
// the exception: they are sent at once, on the calling thread, together with
// whatever waits, because the process ends right after.
//
// Settings come from the "global" object of config.json in the working
// directory (errormailto, errormaillevel, smtphost, smtpport, smtpfrom,
// smtpcafile) and the password from the environment variable
// LUMEPORT_SMTP_PASSWORD. They are read once by Init, at start-up, before any
// other thread exists, and only read afterwards.

#include <functional>
#include <string_view>

#include "base/result.h"
#include "errormail/outbox.h"
#include "errormail/settings.h"
#include "logger/event.h"

namespace errormail {

// Reads the settings. A missing or unreadable config.json, or one without a
// usable "global" object, leaves a mail level that never mails; nothing is
// reported.
void Init();

// The settings Init read, for a look at them; the password is in them and
// must not leave the process.
const Settings& CurrentSettings();

// Why no error mail goes out whatever happens: the mail level asks for
// none, or the settings cannot give one (no server, no sender, an address
// that is none). Empty when mails go out. Then Send does nothing at all: the
// commands that import say so once at their start, and `status` shows it; a
// setting is no outage of the mail server.
std::string MailsOffBecause();
// Only the settings' part of it: empty also when the level asks for none.
std::string MailSettingsProblem();

// Mails `text` when the mail level calls for a mail at `level` ("error" or
// "fatal"); the subject names what `event` says happened. "error" returns at once and the mail
// follows; "fatal" returns when its mail has been handed to the server or sending failed. `report`
// hears the reason when the mail could not be sent (never the password),
// possibly later and on the sender thread.
void Send(std::string_view level, std::string_view text, logger::Event event, FailureReport report);

// Told after every attempt to send a mail whether it went out, on the
// thread that sent it. Set once at start-up, before any mail.
using DeliveryHook = std::function<void(const Status& sent)>;
void SetDeliveryHook(DeliveryHook hook);

// Sends what waits without waiting for the gathering window and returns when
// every error reported so far has been mailed or its mail has failed; the
// wait is bounded by the time limits of two mails.
void Flush();

// Flush, then ends the process with `exit_code`. Every end of a command and
// of the service goes through here, so that no error goes unmailed.
[[noreturn]] void ExitAfterMails(int exit_code);

}  // namespace errormail
