/*
 * Carries out `check` in one of two forms, chosen by whether the parsed flags hold arguments. Run
 * finds the working folder first, since both forms need it. With files, CheckFiles takes separator
 * and size limit from the config.json there, has CheckFile read each name and prints the collected
 * results; without, Run prints the items of CheckSetup. DeclareOptions has to come before the
 * flags are parsed, as the other functions read its options back. Results and failures alike go to
 * standard output.
 */
#include "check/command.h"

#include <iostream>
#include <vector>

#include "check/file_check.h"
#include "check/file_report.h"
#include "check/setup_check.h"
#include "config/config.h"
#include "config/settings_check.h"
#include "importer/read_rows.h"
#include "platform/path_text.h"
#include "platform/system.h"
#include "util/exit_codes.h"
#include "util/quote.h"

namespace check {
namespace {

int CheckFiles(const cli::FlagSet& flags, const std::filesystem::path& working_dir) {
  auto read = config::ReadQuietly(working_dir / "config.json");
  if (!read.ok()) {
    std::cout << "settings: " << read.error() << std::endl;
    return exit_codes::kConfigError;
  }
  // Only the settings of the reading decide here: a file can be looked at
  // before the ERP's are filled in. When they are wrong, the import would
  // not start, and its reasons are shown.
  const config::TrackingImport& ti = read.value().trackingimport;
  Result<char> separator = importer::Separator(ti.Delimiter);
  if (!separator.ok() || ti.Delimiter.size() != 1 || ti.MaxFileMB <= 0) {
    for (const std::string& problem : config::SettingProblems(read.value())) {
      std::cout << "settings: " << problem << "\n";
    }
    std::cout.flush();
    return exit_codes::kConfigError;
  }
  std::vector<CheckedFile> files;
  bool clean = true;
  // One bad file does not end the loop: each name is read and reported, and `clean` only remembers
  // that one of them failed.
  for (const std::string& name : flags.Arguments()) {
    files.push_back(CheckFile(platform::PathFromText(name), util::QuoteIfControl(name),
                              separator.value(), ti.MaxFileMB));
    clean = clean && files.back().Clean();
  }
  // -json wins over the console test, so a program gets the same form on a terminal and through a
  // pipe.
  if (flags.Get("json")) {
    std::cout << JsonText(files);
  } else if (platform::StdoutIsConsole()) {
    std::cout << TableText(files);
  } else {
    std::cout << LinesText(files);
  }
  std::cout.flush();
  // What a one-time import of these files would end with.
  return clean ? exit_codes::kDone : exit_codes::kImportIncomplete;
}

}  // namespace

void DeclareOptions(cli::FlagSet& flags) {
  flags.Bool("json", "print the result as one JSON object");
  flags.Bool("mail", "send one test mail to the recipients of error mails");
}

bool ForPrograms(const cli::FlagSet& flags) { return flags.Get("json"); }

// Makes the same test as Run, so that the banner names the form that runs.
const char* Title(const cli::FlagSet& flags) {
  return flags.Arguments().empty() ? "settings check" : "import file check";
}

int Run(const cli::FlagSet& flags) {
  auto dir = platform::WorkingDirectory();
  if (!dir.ok()) {
    std::cout << "cannot tell the working folder: " << dir.error() << std::endl;
    return exit_codes::kConfigError;
  }
  // The file form never looks at -mail; only the set-up check receives it.
  if (!flags.Arguments().empty()) return CheckFiles(flags, dir.value());
  const std::vector<Item> items = CheckSetup(dir.value(), flags.Get("mail"));
  std::cout << (flags.Get("json") ? ItemsJson(items) : ItemLines(items));
  std::cout.flush();
  return ExitCodeOf(items);
}

}  // namespace check
