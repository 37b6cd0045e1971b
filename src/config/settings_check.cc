/*
 * Judges settings that have already been read and puts the findings into words for the user; it
 * changes nothing in the Config. SettingProblems tests the values and returns one message per
 * failed test, while UnknownSettingWarnings goes through the keys that matched no setting. For
 * each key it warns about, the latter asks CloseKey for a likely intended name, which CloseKey
 * picks by edit distance among settings under the same parent. The two public checks share no
 * state and can run in either order.
 */
#include "config/settings_check.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <string_view>

namespace config {
namespace {

std::string Lower(std::string_view text) {
  std::string lower(text);
  // The cast to unsigned char matters: std::tolower is undefined for negative values other than
  // EOF, and bytes above 127 can be negative as plain char.
  for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return lower;
}

// Edits that make `a` into `b`: insert, delete or replace a character, or
// swap two neighbours, the commonest slip of a typist.
std::size_t EditDistance(std::string_view a, std::string_view b) {
  // d[i][j] is the distance between the first i characters of `a` and the first j of `b`; the
  // extra row and column stand for the empty prefix.
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      d[i][j] = std::min(
          {d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
      // A swap costs 1 instead of two replacements: "hsot" becomes "host" at i = j = 3, from
      // d[1][1] + 1. The bounds on i and j keep the i - 2 and j - 2 indexes in range.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}

// Empty for a top-level key. The result points into `path`, so it must not outlive that text.
std::string_view Parent(std::string_view path) {
  const auto dot = path.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : path.substr(0, dot);
}

std::string_view LastKey(std::string_view path) {
  const auto dot = path.rfind('.');
  return dot == std::string_view::npos ? path : path.substr(dot + 1);
}

// How a character of a separator setting is shown: a tab has no face.
std::string Shown(std::string_view value) { return value == "\t" ? "\\t" : std::string(value); }

}  // namespace

std::string CloseKey(const std::string& path, const std::vector<std::string>& known) {
  const std::string key = Lower(LastKey(path));
  std::string best;
  std::size_t best_distance = 0;
  for (const std::string& candidate : known) {
    // Parents are compared with their letter case; DecodeJson builds that part of an unknown path
    // from the described keys, not from the file's spelling.
    if (Parent(candidate) != Parent(path)) continue;
    const std::size_t distance = EditDistance(key, Lower(LastKey(candidate)));
    // Up to a third of the key may differ ("watchpfad" for "watchpath"), but
    // never so much that any short key is close to any other.
    const std::size_t allowed = std::max<std::size_t>(1, LastKey(candidate).size() / 3);
    // "watchpfad" is 3 edits from "watchpath", whose 9 letters allow 9 / 3 = 3, so it is
    // suggested.
    if (distance > allowed) continue;
    // On a tie the earlier entry of `known` stays.
    if (best.empty() || distance < best_distance) {
      best = candidate;
      best_distance = distance;
    }
  }
  return best;
}

// No check ends the function early, so one run lists the problems together; an empty result means
// none was found.
std::vector<std::string> SettingProblems(const Config& c) {
  std::vector<std::string> problems;
  auto missing = [&](std::string_view key) {
    problems.push_back(fmt::format("the setting \"{}\" in config.json is missing or empty", key));
  };
  const TrackingImport& ti = c.trackingimport;
  if (ti.db.Host.empty()) missing("trackingimport.db.host");
  if (ti.db.Name.empty()) missing("trackingimport.db.name");
  if (ti.db.User.empty()) missing("trackingimport.db.user");
  if (ti.db.Password.empty()) missing("trackingimport.db.password");
  if (ti.KUser == 0) {
    problems.push_back(
        "the setting \"trackingimport.kuser\" in config.json is missing or 0; it must be the "
        "number of the ERP user under which the shipping data is written");
  }
  if (ti.WatchPath.empty()) missing("trackingimport.watchpath");
  // The order of the branches matters: reading Delimiter[0] needs the empty case handled first.
  // Size counts bytes, so a single character that takes two bytes in UTF-8 is refused as too long.
  if (ti.Delimiter.empty()) {
    missing("trackingimport.delimiter");
  } else if (ti.Delimiter.size() > 1) {
    problems.push_back(fmt::format(
        "the setting \"trackingimport.delimiter\" in config.json is \"{}\"; it must be one "
        "character, such as \";\" or \",\"",
        Shown(ti.Delimiter)));
  } else if (std::string_view("\"\r\n").find(ti.Delimiter[0]) != std::string_view::npos ||
             ti.Delimiter[0] == '\0') {
    problems.push_back(
        "the setting \"trackingimport.delimiter\" in config.json cannot separate fields: a "
        "double quote, a line break or the zero byte cannot be a separator");
  }
  if (ti.MaxFileMB <= 0) {
    problems.push_back(fmt::format(
        "the setting \"trackingimport.maxfilemb\" in config.json is {}; it must be the largest "
        "size of an import file in megabytes, such as 1024",
        ti.MaxFileMB));
  }
  // Equal values pass; 60 and 30 fail, as does 0 for the first.
  if (ti.SlowRowSeconds < 1 || ti.StuckRowSeconds < ti.SlowRowSeconds) {
    problems.push_back(fmt::format(
        "the settings \"trackingimport.slowrowseconds\" ({}) and "
        "\"trackingimport.stuckrowseconds\" ({}) in config.json do not fit: a row is reported "
        "as slow after the first and its tool ended after the second, so the first must be at "
        "least 1 and the second at least the first",
        ti.SlowRowSeconds, ti.StuckRowSeconds));
  }
  const std::string level = Lower(c.global.ErrorMailLevel);
  // An empty level is accepted. Others are compared in lower case, so entries of kMailLevels must
  // be lower case to match.
  if (!level.empty() &&
      std::find(kMailLevels.begin(), kMailLevels.end(), level) == kMailLevels.end()) {
    problems.push_back(fmt::format(
        "the setting \"global.errormaillevel\" in config.json is \"{}\"; allowed are \"error\", "
        "\"fatal\" and \"none\"",
        c.global.ErrorMailLevel));
  }
  return problems;
}

std::vector<std::string> UnknownSettingWarnings(const Config& c) {
  std::vector<std::string> known = KeyPaths(c);
  // Added so that a misspelt mail key can also get a suggestion.
  known.insert(known.end(), kMailKeys.begin(), kMailKeys.end());
  std::vector<std::string> warnings;
  for (const std::string& path : c.unknown_keys) {
    // The notifier's keys are read by the notifier, in any letter case.
    const std::string lower = Lower(path);
    if (std::find(kMailKeys.begin(), kMailKeys.end(), lower) != kMailKeys.end()) continue;
    std::string warning = fmt::format("unknown setting \"{}\" in config.json is ignored", path);
    if (std::string close = CloseKey(path, known); !close.empty()) {
      warning += fmt::format("; did you mean \"{}\"?", close);
    }
    warnings.push_back(std::move(warning));
  }
  return warnings;
}

}  // namespace config
