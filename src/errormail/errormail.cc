#include "errormail/errormail.h"

#include <fmt/format.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "errormail/address.h"
#include "errormail/level.h"
#include "errormail/mail_text.h"
#include "errormail/mime.h"
#include "errormail/settings.h"
#include "errormail/smtp.h"
#include "platform/local_time.h"
#include "platform/network.h"
#include "platform/system.h"
#include "util/clock.h"
#include "util/quote.h"

namespace errormail {

namespace {

constexpr const char* kPasswordVariable = "LUMEPORT_SMTP_PASSWORD";

// Written by Init on the main thread before any other thread exists; only
// read afterwards.
Settings& ProcessSettings() {
  static Settings settings = ParseSettings("");
  return settings;
}

std::string ReadConfigText() {
  std::ifstream in("config.json", std::ios::binary);
  if (!in) return "";
  std::ostringstream text;
  text << in.rdbuf();
  return in.bad() ? "" : text.str();
}

}  // namespace

void Init() {
  Settings settings = ParseSettings(ReadConfigText());
  settings.password = platform::GetEnvironment(kPasswordVariable).value_or("");
  ProcessSettings() = std::move(settings);
  InitSmtp();
}

Status Send(std::string_view level, std::string_view text) {
  const Settings& settings = ProcessSettings();
  if (!CheckLevel(settings.level, level)) return Status::Ok();
  if (!settings.problem.empty()) return Error{settings.problem};
  if (settings.smtp_host.empty()) {
    return Error{"no SMTP server configured (\"smtphost\" in \"global\" of config.json)"};
  }
  if (settings.smtp_from.empty()) {
    return Error{"no sender address configured (\"smtpfrom\" in \"global\" of config.json)"};
  }
  Result<Mailbox> sender = ParseMailbox(settings.smtp_from);
  if (!sender.ok()) {
    return Error{fmt::format("invalid sender address {}: {}", util::Quote(settings.smtp_from),
                             sender.error())};
  }
  Result<Recipients> recipients = ParseRecipients(settings.recipients);
  if (!recipients.ok()) return Error{recipients.error()};

  // Neither fact is worth losing the mail over.
  const Result<std::string> host_name_result = platform::HostName();
  const Result<std::string> address_result = platform::OutboundAddress();
  const std::string host_name = host_name_result.ok() ? *host_name_result : "";
  const std::string address = address_result.ok() ? *address_result : "";
  const platform::LocalTime now = platform::ToLocalTime(util::SystemNow());

  MailContent content;
  content.from = *sender;
  content.to = recipients->to;
  content.subject = Subject(host_name);
  content.body = Body(host_name, address, MailTime(now), text);
  content.date = now;

  SmtpServer server;
  server.host = settings.smtp_host;
  server.port = settings.smtp_port;
  server.ca_file = settings.smtp_ca_file;
  server.user = sender->address;
  server.password = settings.password;
  return SendSmtp(server, Envelope{sender->address, recipients->envelope}, ComposeMessage(content));
}

}  // namespace errormail
