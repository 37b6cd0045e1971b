/*
 * Settles whether output is coloured and wraps texts in ANSI sequences when it is. Decide ranks
 * its sources: the environment speaks first, the on and off flags count only when it is silent,
 * and the console and TERM come last. It returns the answer without storing it. The styling
 * functions read the flag that SetEnabled writes, so until that call they return their text
 * unchanged.
 */
#include "util/color.h"

#include <algorithm>
#include <charconv>

namespace color {
namespace {

bool enabled = false;

constexpr char kBoldOn[] = "\x1b[1m";
// 22 ends boldness alone, and 39 and 49 restore only the default foreground and background, so
// closing one attribute leaves the others as they are.
constexpr char kBoldOff[] = "\x1b[22m";
constexpr char kBlueOn[] = "\x1b[34m";
constexpr char kForegroundOff[] = "\x1b[39m";
constexpr char kYellowOn[] = "\x1b[33m";
constexpr char kRedBackgroundOn[] = "\x1b[41m";
constexpr char kBackgroundOff[] = "\x1b[49m";

enum class Force { kNone, kOn, kOff };

Force FromEnvironment(const Inputs& in) {
  if (auto force = in.env("FORCE_COLOR")) {
    if (force->empty() || *force == "true") return Force::kOn;
    if (*force == "false") return Force::kOff;
    int level = 0;
    auto [end, ec] = std::from_chars(force->data(), force->data() + force->size(), level);
    // A number outside -128 to 127, such as "300", or a text with trailing characters decides
    // nothing and falls through to NO_COLOR.
    if (ec == std::errc() && end == force->data() + force->size() && level >= -128 &&
        level <= 127) {
      return level > 0 ? Force::kOn : Force::kOff;
    }
  }
  if (in.env("NO_COLOR")) return Force::kOff;
  return Force::kNone;
}

// Only the arguments before a "--" count.
std::vector<std::string> FlagArguments(const std::vector<std::string>& args) {
  std::vector<std::string> flags;
  for (std::size_t i = 1; i < args.size() && args[i] != "--"; ++i) flags.push_back(args[i]);
  return flags;
}

bool HasAny(const std::vector<std::string>& flags, std::initializer_list<std::string_view> names) {
  return std::any_of(flags.begin(), flags.end(), [&](const std::string& flag) {
    return std::find(names.begin(), names.end(), flag) != names.end();
  });
}

std::string Style(std::string_view text, std::string_view on, std::string_view off) {
  if (!enabled || text.empty()) return std::string(text);
  std::string out(on);
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A \r\n pair is one break: the style closes before the \r, not between the two. A lone \r is
    // copied as text.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      out.append(off).append("\r\n").append(on);
      ++i;
    } else if (text[i] == '\n') {
      out.append(off).append("\n").append(on);
    } else {
      out += text[i];
    }
  }
  out.append(off);
  return out;
}

}  // namespace

bool Decide(const Inputs& in) {
  Force force = FromEnvironment(in);
  auto flags = FlagArguments(in.args);
  if (force == Force::kNone) {
    if (HasAny(flags, {"--no-color", "--no-colors", "--color=false", "--color=never"})) {
      force = Force::kOff;
    } else if (HasAny(flags, {"--color", "--colors", "--color=true", "--color=always"})) {
      force = Force::kOn;
    }
  }
  if (force == Force::kOff) return false;
  // Reached only when nothing said off. These flags skip the console and TERM checks and give true
  // whatever the escape call returns.
  if (HasAny(flags, {"--color=16m", "--color=full", "--color=truecolor", "--color=256"})) {
    in.enable_escape_processing();
    return true;
  }
  if (!in.stdout_is_console() && force != Force::kOn) return false;
  if (auto term = in.env("TERM"); term && *term == "dumb") return force == Force::kOn;
  // A forced on ends here too, so FORCE_COLOR=true still gives false where escape processing
  // cannot be enabled.
  return in.enable_escape_processing();
}

void SetEnabled(bool on) { enabled = on; }
bool Enabled() { return enabled; }

std::string Bold(std::string_view text) { return Style(text, kBoldOn, kBoldOff); }

std::string BlueBold(std::string_view text) {
  return Style(text, std::string(kBlueOn) + kBoldOn, std::string(kBoldOff) + kForegroundOff);
}

std::string FatalHighlight(std::string_view text) {
  return Style(text, std::string(kBoldOn) + kYellowOn + kRedBackgroundOn,
               std::string(kBackgroundOff) + kForegroundOff + kBoldOff);
}

}  // namespace color
