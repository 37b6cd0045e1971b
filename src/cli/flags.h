#pragma once
// The option parser of the `service` and `single` subcommands: boolean
// options given as -name, --name or -name=value. Messages and summaries go to
// the given error stream.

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

  bool Get(const std::string& option) const;

  // "Usage of <set>:" and one entry per option in alphabetical order.
  std::string Summary() const;

 private:
  struct Option {
    std::string description;
    bool value = false;
  };
  std::string name_;
  std::map<std::string, Option> options_;  // ordered by name for the summary
};

}  // namespace cli
