#pragma once
// The notifier's settings, read from the "global" object of config.json by the
// notifier itself, independently of the configuration loader.

#include <string>
#include <string_view>
#include <vector>

namespace errormail {

inline constexpr int kDefaultSmtpPort = 587;

struct Settings {
  // "errormaillevel" when it is a JSON string; empty otherwise, which mails
  // nothing.
  std::string level;
  // "errormailto" as pieces: array elements joined by single spaces (or the
  // string itself), brackets trimmed at both ends, split at every single
  // space. Empty pieces stay; they fail as addresses when a mail is due.
  std::vector<std::string> recipients;
  std::string smtp_host;
  int smtp_port = kDefaultSmtpPort;
  std::string smtp_from;
  // PEM file of trusted certificates used instead of the system's store.
  std::string smtp_ca_file;
  // Only ever from the environment; never logged, mailed or part of a reason.
  std::string password;
  // A mail setting that cannot be used (say "smtpport": "abc"); reported as
  // the reason of every mail that is due.
  std::string problem;
};

// The settings in the text of config.json. Text that is not JSON, or a first
// value without an object "global", gives the settings of an empty document.
// Reading stops after the first JSON value, as the configuration loader does.
// The password is not part of the file and stays empty.
Settings ParseSettings(std::string_view config_text);

}  // namespace errormail
