#pragma once
// One mail composed and sent on the calling thread with the process's mail
// settings, for the kinds of mail besides the gathered error mails.

#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.h"

namespace errormail {

// Gives subject and body for the host name and outbound address.
using ComposeMail = std::function<std::pair<std::string, std::string>(
    std::string_view host_name, std::string_view outbound_address)>;

// Sends the mail `compose` makes to the configured recipients; the error
// says why it could not (never the password).
Status DeliverComposed(const ComposeMail& compose);

// Whether the mail settings can make a mail (server, sender, recipients);
// the error names the setting that cannot be used.
Status CheckMailSettings();

// Connects to the configured mail server and logs in as a mail would,
// sending nothing; the error says why a mail could not go out.
Status TryMailServer();

// Whether the mail level calls for a mail at every error.
bool MailsErrors();

}  // namespace errormail
