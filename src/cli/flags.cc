/*
 * Parses a subcommand's options against those declared beforehand with Bool and Text. Parse walks
 * the arguments once, stores values in the declared entries and keeps what follows the options for
 * Arguments(). Get and GetText read the same entries, so before Parse they give the defaults.
 * Errors and help go to the given stream together with the summary.
 */
#include "cli/flags.h"

#include <fmt/format.h>

#include <optional>

#include "util/quote.h"

namespace cli {
namespace {

// The accepted spellings of a boolean value; nullopt for anything else.
std::optional<bool> ParseBool(const std::string& text) {
  static const std::vector<std::string> kTrue = {"1", "t", "T", "TRUE", "true", "True"};
  static const std::vector<std::string> kFalse = {"0", "f", "F", "FALSE", "false", "False"};
  for (const auto& t : kTrue)
    if (text == t) return true;
  for (const auto& f : kFalse)
    if (text == f) return false;
  return std::nullopt;
}

}  // namespace

void FlagSet::Bool(const std::string& option, const std::string& description) {
  // Declaring a name again replaces the earlier entry and its value.
  options_[option] = Option{description, false};
}

void FlagSet::Text(const std::string& option, const std::string& fallback,
                   const std::string& description) {
  // The default is stored twice: as the current value, which Parse may overwrite, and for the
  // summary, which keeps showing the default.
  options_[option] = Option{description, false, true, fallback, fallback};
}

std::string FlagSet::GetText(const std::string& option) const {
  auto it = options_.find(option);
  return it == options_.end() ? std::string() : it->second.text;
}

bool FlagSet::Get(const std::string& option) const {
  auto it = options_.find(option);
  // An undeclared name reads as false, and so does a text option, whose value is in `text`.
  return it != options_.end() && it->second.value;
}

std::string FlagSet::Summary() const {
  std::string out = fmt::format("Usage of {}:\n", name_);
  for (const auto& [option, entry] : options_) {
    if (entry.takes_text) {
      out += fmt::format("  -{} value\n    \t{} (default {})\n", option, entry.description,
                         entry.fallback);
    } else {
      out += fmt::format("  -{}\n    \t{}\n", option, entry.description);
    }
  }
  return out;
}

FlagSet::Outcome FlagSet::Parse(const std::vector<std::string>& args, std::ostream& err) {
  const auto fail = [&](const std::string& message) {
    err << message << "\n" << Summary();
    return Outcome::kError;
  };
  // Just the arguments are reset; option values from an earlier Parse stay.
  arguments_.clear();
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--") {
      arguments_.assign(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
      break;
    }
    // An empty argument or a lone "-" is no option and is kept as the first argument, unlike "--",
    // which is dropped.
    if (arg.size() < 2 || arg[0] != '-') {
      arguments_.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
      break;
    }
    std::string name = arg.substr(arg[1] == '-' ? 2 : 1);
    // One or two dashes were removed, so "---run" still begins with a dash here.
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return fail("bad flag syntax: " + arg);
    }
    std::optional<std::string> value;
    // Splits at the first "=", so the value may contain more of them. "-run=" gives an empty
    // value, which differs from none.
    if (auto eq = name.find('=', 1); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
    }
    auto it = options_.find(name);
    if (it == options_.end()) {
      // Asked after the lookup, so a command may declare its own "h" or "help".
      if (name == "h" || name == "help") {
        err << Summary();
        return Outcome::kHelp;
      }
      return fail("flag provided but not defined: -" + name);
    }
    if (it->second.takes_text) {
      if (!value) {
        if (i + 1 >= args.size()) return fail("flag needs an argument: -" + name);
        // Takes the next argument whatever it looks like, even one with a dash, and moves the loop
        // past it.
        value = args[++i];
      }
      it->second.text = *value;
      continue;
    }
    // A boolean does not take the next argument: in "-run false" the word "false" ends the
    // options.
    if (!value) {
      it->second.value = true;
      continue;
    }
    auto parsed = ParseBool(*value);
    if (!parsed) {
      return fail(
          fmt::format("invalid boolean value {} for -{}: parse error", util::Quote(*value), name));
    }
    // A repeated option overwrites the earlier value, so the last one counts.
    it->second.value = *parsed;
  }
  return Outcome::kParsed;
}

}  // namespace cli
