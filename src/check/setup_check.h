#pragma once
// The set-up checked before the first file: the settings, the watched folder
// and its work area, the ERP (opened with the settings and closed again, no
// record written) and the mail server (connection and login; one test mail
// only when asked). Nothing is logged; the only file it may write is the
// carried ERP write tool in .tmp, as the first import would.

#include <filesystem>
#include <string>
#include <vector>

namespace check {

enum class Verdict {
  kOk,           // as it should be
  kNote,         // worth knowing, not wrong (an unknown key, mails off)
  kSetting,      // a setting or the folder is wrong: the text says what to do
  kUnreachable,  // the ERP or the mail server cannot be reached or refused
};

struct Item {
  std::string name;  // "settings", "watched folder", "ERP", "mail"
  Verdict verdict = Verdict::kOk;
  std::string text;  // "ok", or what is wrong and what to do
};

// Checks the set-up of the working folder `working_dir`; `send_mail` sends
// one test mail to the recipients once the server took the login.
std::vector<Item> CheckSetup(const std::filesystem::path& working_dir, bool send_mail);

// 0 when nothing is wrong; the settings' exit code when something is, before
// the exit code of an ERP or mail server out of reach.
int ExitCodeOf(const std::vector<Item>& items);

// "<name>: <text>", one line per item.
std::string ItemLines(const std::vector<Item>& items);

// {"items": [{"item", "verdict" ("ok", "note", "setting", "unreachable"),
// "text"}], "exit_code"} on one line.
std::string ItemsJson(const std::vector<Item>& items);

}  // namespace check
