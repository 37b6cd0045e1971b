/*
 * Hands the environment lookup and console probes to color::Decide as functions, not results, and
 * stores its verdict through color::SetEnabled.
 */
#include "cli/console_color.h"

#include "platform/system.h"
#include "util/color.h"

namespace cli {

void DetectColor(const std::vector<std::string>& args) {
  color::SetEnabled(
      color::Decide(color::Inputs{platform::GetEnvironment, args, platform::StdoutIsConsole,
                                  platform::EnableEscapeProcessing}));
}

}  // namespace cli
