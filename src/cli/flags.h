#pragma once
// The option parser of the subcommands: boolean options given as -name,
// --name or -name=value, and options with a text value given as
// -name=value or -name value. Messages and summaries go to the given error
// stream.

#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace cli {

class FlagSet {
 public:
  enum class Outcome { kParsed, kHelp, kError };

  explicit FlagSet(std::string name) : name_(std::move(name)) {}

  // Declares a boolean option with default false.
  void Bool(const std::string& option, const std::string& description);

  // Parses `args` (the arguments after the subcommand). kHelp: the summary was
  // printed for -h/-help (exit code 0); kError: a message and the summary were
  // printed (exit code 2).
  Outcome Parse(const std::vector<std::string>& args, std::ostream& err);

  // Declares an option with a text value and its default.
  void Text(const std::string& option, const std::string& fallback, const std::string& description);

  bool Get(const std::string& option) const;
  // The value of a text option: the default when it was not given.
  std::string GetText(const std::string& option) const;

  // The arguments after the options (after "--", or from the first one that
  // is no option on), as Parse found them.
  const std::vector<std::string>& Arguments() const { return arguments_; }

  // "Usage of <set>:" and one entry per option in alphabetical order.
  std::string Summary() const;

 private:
  struct Option {
    std::string description;
    bool value = false;
    bool takes_text = false;
    std::string text;      // the value of a text option
    std::string fallback;  // its default, shown in the summary
  };
  std::string name_;
  std::map<std::string, Option> options_;  // ordered by name for the summary
  std::vector<std::string> arguments_;
};

}  // namespace cli
