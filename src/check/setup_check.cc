/*
 * Tries out a working folder's configuration and collects the findings as a list of items, each
 * with a verdict and a text. CheckSetup reads config.json first and stops there if that fails;
 * otherwise it appends the findings on settings, watched folder, ERP and mail in this order, and a
 * failure in one does not keep the next from running. The ERP and mail checks make real
 * connections, so they can take time. ExitCodeOf, ItemLines and ItemsJson then work from the
 * finished list alone.
 */
#include "check/setup_check.h"

#include <fmt/format.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <system_error>

#include "config/config.h"
#include "config/settings_check.h"
#include "errormail/deliver.h"
#include "errormail/errormail.h"
#include "errormail/level.h"
#include "errormail/mail_text.h"
#include "importer/work_area.h"
#include "platform/local_time.h"
#include "platform/path_text.h"
#include "platform/read_dir.h"
#include "runner/runner.h"
#include "util/clock.h"
#include "util/exit_codes.h"
#include "util/quote.h"

namespace check {
namespace {

namespace fs = std::filesystem;

// These names are output: they begin the text lines and fill "item" in the JSON, so changing one
// changes what a reading program sees.
constexpr char kSettings[] = "settings";
constexpr char kFolder[] = "watched folder";
constexpr char kErp[] = "ERP";
constexpr char kMail[] = "mail";

// The watched folder as the import names it: relative to the working
// folder, which is the current one.
void CheckFolder(const config::Config& cfg, std::vector<Item>* items) {
  // Adds at most one item, since it returns at the first finding. Each step relies on the one
  // before: the folder exists, can be listed, and has a usable work area if it has one at all.
  const std::string& watch = cfg.trackingimport.WatchPath;
  if (watch.empty()) return;  // the settings said so
  const fs::path folder = platform::PathFromText(watch);
  std::error_code ec;
  // The overload with an error code gives false instead of throwing when the path cannot be
  // examined.
  if (!fs::is_directory(folder, ec)) {
    items->push_back({kFolder, Verdict::kSetting,
                      fmt::format("{} does not exist; create it, or correct "
                                  "\"trackingimport.watchpath\" in config.json",
                                  watch)});
    return;
  }
  // A folder can exist and still be closed to this account, so it is really listed here.
  if (auto listed = platform::ListDir(folder); !listed.ok()) {
    items->push_back({kFolder, Verdict::kSetting,
                      fmt::format("cannot list {}: {}; the account that imports must be able to "
                                  "read and write it",
                                  watch, listed.error())});
    return;
  }
  // The import's own check of its work area; made by the first import when
  // it is not there yet, which a check leaves to the import.
  if (fs::exists(folder / importer::kWorkAreaName, ec) ||
      fs::is_symlink(folder / importer::kWorkAreaName, ec)) {
    // The condition above asks for a symbolic link as well because exists() follows links and
    // gives false for one whose target is missing; such a link must be examined too.
    auto area = importer::WorkArea::Open(folder);
    if (!area.ok()) {
      items->push_back({kFolder, Verdict::kSetting,
                        fmt::format("the work area of {} is not safe to use: {}; remove it (or "
                                    "let the account that imports own it alone)",
                                    watch, area.error())});
      return;
    }
  }
  // Zero waiting files is still a good result and reads "0 files"; just the number 1 takes the
  // singular.
  const std::size_t waiting = importer::FilesWaiting(folder);
  items->push_back(
      {kFolder, Verdict::kOk,
       fmt::format("ok: {}, {} waiting", watch,
                   waiting == 1 ? std::string("1 file") : fmt::format("{} files", waiting))});
}

// A message of several lines (what happened, then the tool's output) on one.
std::string OneLine(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  // Trailing line ends were cut first so that the text does not end in ": ". For example
  // "failed\r\ncode 5\n" becomes "failed: code 5".
  std::string line;
  for (char c : text) {
    if (c == '\n') {
      line += ": ";
    } else if (c != '\r') {
      line += c;
    }
  }
  // Escaping comes last; done earlier, it could hide the line breaks that the loop looks for.
  return util::EscapeControls(line);
}

// A "kuser" of 0 counts as not set. An empty password counts as missing too, so a database user
// without one is not tried.
bool HasConnectionSettings(const config::TrackingImport& ti) {
  return !ti.db.Host.empty() && !ti.db.Name.empty() && !ti.db.User.empty() &&
         !ti.db.Password.empty() && ti.KUser != 0;
}

// Opens the ERP through the same runner types that write rows, and adds exactly one item whatever
// the outcome.
void CheckErp(const config::Config& cfg, std::vector<Item>* items) {
  const config::TrackingImport& ti = cfg.trackingimport;
  if (!HasConnectionSettings(ti)) {
    // The verdict is kSetting and not kUnreachable, as no server was asked; the exit code then
    // points to the configuration.
    items->push_back({kErp, Verdict::kSetting,
                      "not tried: the database settings or \"kuser\" above are missing"});
    return;
  }
  runner::Job settings;
  settings.host = ti.db.Host;
  settings.database = ti.db.Name;
  settings.user = ti.db.User;
  settings.password = ti.db.Password;
  settings.user_key = ti.KUser;
  runner::AnswerLimits limits;
  // The configured number is taken as whole seconds and bounds how long the trial may wait.
  limits.give_up_after = std::chrono::seconds(ti.StuckRowSeconds);
  runner::Runner tool = runner::NewWithoutLog();
  const runner::RowResult tried = tool.TryConnection(settings, limits);
  // Names database, host and user for the messages below; the password is left out because these
  // texts are printed.
  const std::string where = fmt::format("database {} on {} as {}", util::Quote(ti.db.Name),
                                        util::Quote(ti.db.Host), util::Quote(ti.db.User));
  switch (tried.outcome) {
    // For a trial connection kWritten is the success outcome, although no row was handed over.
    case runner::Outcome::kWritten:
      items->push_back(
          {kErp, Verdict::kOk,
           fmt::format("ok: the ERP's shipping-data importer opened ({}, user {}) and was "
                       "closed again; nothing was written",
                       where, ti.KUser)});
      return;
    case runner::Outcome::kUnreachable:
      items->push_back({kErp, Verdict::kUnreachable,
                        fmt::format("cannot be opened ({}): {}; check \"trackingimport.db\" in "
                                    "config.json and that the database server runs",
                                    where, OneLine(tried.why))});
      return;
    // The tool answered but could not open the ERP. The verdict equals that of an unreachable
    // server, so both lead to the same exit code; the wording differs.
    case runner::Outcome::kRefused:
      items->push_back(
          {kErp, Verdict::kUnreachable,
           fmt::format("the ERP write tool cannot open the ERP: {}", OneLine(tried.why))});
      return;
    // Any other outcome is a failure as well, and the tool's own reason is the whole text.
    default:
      items->push_back({kErp, Verdict::kUnreachable, OneLine(tried.why)});
      return;
  }
}

// The time is local to this machine, and host name and address tell the recipient which
// installation sent the mail.
std::string TestMailBody(std::string_view host_name, std::string_view address) {
  const std::string when = errormail::MailTime(platform::ToLocalTime(util::SystemNow()));
  return fmt::format(
      "This is a test mail of {} on {}({}) at {}, sent by \"lumeport check -mail\".\n\n"
      "Error mails reach this address.",
      errormail::kApplicationName, host_name, address, when);
}

// Works on the error mail module's current settings, not on the Config that the folder and ERP
// checks receive. Adds one item and returns at the first obstacle.
void CheckMail(bool send_mail, std::vector<Item>* items) {
  const errormail::Settings& settings = errormail::CurrentSettings();
  // Asks whether the configured level lets even a "fatal" error through; if not, no error mail
  // would go out at all.
  const bool mails = errormail::CheckLevel(settings.level, "fatal");
  if (!mails || settings.smtp_host.empty()) {
    // When both reasons apply, the level is named and the missing server is not.
    const std::string why = !mails ? "\"errormaillevel\" is none or missing"
                                   : "no SMTP server is configured (\"smtphost\")";
    // Mails being off is a legitimate choice and just a note, unless a test mail was asked for.
    // Then the request cannot be met, and kSetting turns the exit code into the settings' one.
    if (send_mail) {
      items->push_back({kMail, Verdict::kSetting,
                        fmt::format("no test mail sent: error mails are off: {}", why)});
    } else {
      items->push_back({kMail, Verdict::kNote, fmt::format("error mails are off: {}", why)});
    }
    return;
  }
  // Settings are judged before any connection, so that a wrong setting is not reported as a server
  // out of reach.
  if (Status usable = errormail::CheckMailSettings(); !usable.ok()) {
    items->push_back({kMail, Verdict::kSetting,
                      fmt::format("{}; correct \"global\" in config.json", usable.error())});
    return;
  }
  const std::string server = fmt::format("{}:{}", settings.smtp_host, settings.smtp_port);
  if (Status login = errormail::TryMailServer(); !login.ok()) {
    items->push_back({kMail, Verdict::kUnreachable, login.error()});
    return;
  }
  // Kept until the end because it opens both success texts, with and without a test mail.
  std::string text =
      settings.password.empty()
          ? fmt::format("ok: connected to {}; no login, as LUMEPORT_SMTP_PASSWORD is not set here",
                        server)
          : fmt::format("ok: connected to {} and logged in as {}", server, settings.smtp_from);
  if (!send_mail) {
    items->push_back({kMail, Verdict::kOk, text + "; no mail sent (-mail sends one)"});
    return;
  }
  // DeliverComposed hands the callback the host name and address, and the callback returns the
  // subject and then the body.
  Status sent = errormail::DeliverComposed([](std::string_view host_name,
                                              std::string_view address) {
    return std::pair(fmt::format("Test mail from {} on {}", errormail::kApplicationName, host_name),
                     TestMailBody(host_name, address));
  });
  // The login worked at this point, but a failed delivery replaces that result: the item says just
  // that the mail was not sent.
  if (!sent.ok()) {
    items->push_back({kMail, Verdict::kUnreachable, "the test mail was not sent: " + sent.error()});
    return;
  }
  items->push_back({kMail, Verdict::kOk, text + "; a test mail was sent"});
}

// These words are part of the JSON format described in the header. Without a default label, a
// compiler that warns about switches can point out a new verdict that has no word yet.
const char* VerdictWord(Verdict v) {
  switch (v) {
    case Verdict::kOk:
      return "ok";
    case Verdict::kNote:
      return "note";
    case Verdict::kSetting:
      return "setting";
    case Verdict::kUnreachable:
      return "unreachable";
  }
  // Reached just for a value outside the enumeration.
  return "";
}

}  // namespace

std::vector<Item> CheckSetup(const fs::path& working_dir, bool send_mail) {
  std::vector<Item> items;
  auto read = config::ReadQuietly(working_dir / "config.json");
  if (!read.ok()) {
    items.push_back({kSettings, Verdict::kSetting, read.error()});
    // Without a readable configuration the other checks have nothing to work with, so this single
    // item is the whole result.
    return items;
  }
  // Refers into `read`, which therefore has to live until the checks below are done.
  const config::Config& cfg = read.value();
  for (const std::string& warning : config::UnknownSettingWarnings(cfg)) {
    // Unknown settings are notes: they do not change the exit code, and the "ok" item below can
    // follow them.
    items.push_back({kSettings, Verdict::kNote, "warning: " + warning});
  }
  const std::vector<std::string> problems = config::SettingProblems(cfg);
  for (const std::string& problem : problems) {
    items.push_back({kSettings, Verdict::kSetting, problem});
  }
  // Depends on the problems alone. The checks after it run even when there are problems, which is
  // why they test for empty settings themselves.
  if (problems.empty()) items.push_back({kSettings, Verdict::kOk, "ok"});
  CheckFolder(cfg, &items);
  CheckErp(cfg, &items);
  CheckMail(send_mail, &items);
  return items;
}

int ExitCodeOf(const std::vector<Item>& items) {
  bool unreachable = false;
  for (const Item& item : items) {
    // A wrong setting wins wherever it stands in the list: an unreachable ERP followed by a mail
    // setting problem gives kConfigError. The loop therefore cannot return at the first
    // kUnreachable.
    if (item.verdict == Verdict::kSetting) return exit_codes::kConfigError;
    unreachable = unreachable || item.verdict == Verdict::kUnreachable;
  }
  return unreachable ? exit_codes::kServerUnreachable : exit_codes::kDone;
}

std::string ItemLines(const std::vector<Item>& items) {
  std::string out;
  for (const Item& item : items) out += fmt::format("{}: {}\n", item.name, item.text);
  return out;
}

std::string ItemsJson(const std::vector<Item>& items) {
  // Created as an array so that an empty list prints as [] and not as null. The ordered type keeps
  // the keys in the order they are added.
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const Item& item : items) {
    list.push_back(
        {{"item", item.name}, {"verdict", VerdictWord(item.verdict)}, {"text", item.text}});
  }
  nlohmann::ordered_json doc;
  doc["items"] = std::move(list);
  doc["exit_code"] = ExitCodeOf(items);
  // An indent of -1 puts everything on one line. Messages may carry bytes that are not UTF-8; the
  // replace handler substitutes them where the default would throw.
  return doc.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

}  // namespace check
