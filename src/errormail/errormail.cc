#include "errormail/errormail.h"

#include <fmt/format.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>

#include "errormail/address.h"
#include "errormail/deliver.h"
#include "errormail/level.h"
#include "errormail/mail_kind.h"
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

// The one mail for `errors`, composed now and sent on the calling thread.
Status DeliverMail(const GatheredErrors& errors) {
  return DeliverComposed([&](std::string_view host_name, std::string_view address) {
    return std::pair(Subject(host_name, errors), Body(host_name, address, errors));
  });
}

// Why the settings cannot give a mail at all; empty when they can. Only a
// change of config.json and a new start mend it.
std::string SettingsProblem(const Settings& settings) {
  if (!settings.problem.empty()) return settings.problem;
  if (settings.smtp_host.empty()) {
    return "no SMTP server configured (\"smtphost\" in \"global\" of config.json)";
  }
  if (settings.smtp_from.empty()) {
    return "no sender address configured (\"smtpfrom\" in \"global\" of config.json)";
  }
  if (Result<Mailbox> sender = ParseMailbox(settings.smtp_from); !sender.ok()) {
    return fmt::format("invalid sender address {}: {}", util::Quote(settings.smtp_from),
                       sender.error());
  }
  if (Result<Recipients> recipients = ParseRecipients(settings.recipients); !recipients.ok()) {
    return recipients.error();
  }
  return "";
}

// The server and the envelope that the settings give; the error names the
// setting that cannot be used.
struct Route {
  Mailbox sender;
  Recipients recipients;
  SmtpServer server;
};

Result<Route> ConfiguredRoute() {
  const Settings& settings = ProcessSettings();
  if (std::string problem = SettingsProblem(settings); !problem.empty()) {
    return Error{std::move(problem)};
  }
  Result<Mailbox> sender = ParseMailbox(settings.smtp_from);
  Result<Recipients> recipients = ParseRecipients(settings.recipients);
  if (!recipients.ok()) return Error{recipients.error()};
  Route route{*sender, *recipients, {}};
  route.server.host = settings.smtp_host;
  route.server.port = settings.smtp_port;
  route.server.ca_file = settings.smtp_ca_file;
  route.server.user = sender->address;
  route.server.password = settings.password;
  return route;
}

}  // namespace

Status CheckMailSettings() {
  Result<Route> route = ConfiguredRoute();
  if (!route.ok()) return Error{route.error()};
  return Status::Ok();
}

Status TryMailServer() {
  Result<Route> route = ConfiguredRoute();
  if (!route.ok()) return Error{route.error()};
  return TrySmtpLogin(route->server);
}

Status DeliverComposed(const ComposeMail& compose) {
  Result<Route> route = ConfiguredRoute();
  if (!route.ok()) return Error{route.error()};
  const Mailbox& sender = route->sender;

  // Neither fact is worth losing the mail over.
  const Result<std::string> host_name_result = platform::HostName();
  const Result<std::string> address_result = platform::OutboundAddress();
  const std::string host_name = host_name_result.ok() ? *host_name_result : "";
  const std::string address = address_result.ok() ? *address_result : "";

  MailContent content;
  content.from = sender;
  content.to = route->recipients.to;
  std::tie(content.subject, content.body) = compose(host_name, address);
  content.date = platform::ToLocalTime(util::SystemNow());
  return SendSmtp(route->server, Envelope{sender.address, route->recipients.envelope},
                  ComposeMessage(content));
}

namespace {

DeliveryHook& ProcessDeliveryHook() {
  static DeliveryHook hook;
  return hook;
}

// A mail, and the hook told how it went.
Status DeliverAndTell(const GatheredErrors& errors) {
  Status sent = DeliverMail(errors);
  if (ProcessDeliveryHook()) ProcessDeliveryHook()(sent);
  return sent;
}

// Created with the first mail that is due; never destroyed, so that its
// thread outlives every caller until the process ends.
Outbox& ProcessOutbox() {
  static Outbox* outbox = new Outbox(DeliverAndTell, kGatheringWindow, kFirstMailWait);
  return *outbox;
}

}  // namespace

void Init() {
  Settings settings = ParseSettings(ReadConfigText());
  settings.password = platform::GetEnvironment(kPasswordVariable).value_or("");
  // Every child would inherit it otherwise: the ERP write tool, NSSM, the
  // browser, and whatever they start in turn.
  platform::RemoveEnvironment(kPasswordVariable);
  ProcessSettings() = std::move(settings);
  InitSmtp();
}

std::string MailSettingsProblem() { return SettingsProblem(ProcessSettings()); }

std::string MailsOffBecause() {
  if (!CheckLevel(ProcessSettings().level, kFatalLevel)) {
    return "\"errormaillevel\" in \"global\" of config.json is \"none\" or missing";
  }
  return MailSettingsProblem();
}

void Send(std::string_view level, std::string_view text, logger::Event event,
          FailureReport report) {
  if (!CheckLevel(ProcessSettings().level, level)) return;
  // Mails are off: the start said so once, and no server is at fault.
  if (!SettingsProblem(ProcessSettings()).empty()) return;
  ReportedError error{platform::ToLocalTime(util::SystemNow()), std::string(text),
                      std::string(MailKind(event))};
  if (level != kFatalLevel) {
    ProcessOutbox().Add(std::move(error), std::move(report));
    return;
  }
  // The process ends after this: the mail goes now, from this thread, with
  // whatever waits for the next mail.
  GatheredErrors errors = ProcessOutbox().TakePending();
  errors.AddListed(std::move(error));
  Status sent = DeliverAndTell(errors);
  if (!sent.ok() && report) report(sent.error());
  // A mail on its way started before this one, so waiting for it stays
  // within this mail's time limits.
  ProcessOutbox().AwaitSending();
}

const Settings& CurrentSettings() { return ProcessSettings(); }

void SetDeliveryHook(DeliveryHook hook) { ProcessDeliveryHook() = std::move(hook); }

void Flush() { ProcessOutbox().Flush(); }

bool MailsErrors() { return CheckLevel(ProcessSettings().level, "error"); }

void ExitAfterMails(int exit_code) {
  Flush();
  platform::ExitProcess(exit_code);
}

}  // namespace errormail
