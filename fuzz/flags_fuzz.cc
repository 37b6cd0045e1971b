// The options of the service subcommand. The input is the argument vector,
// the arguments separated by zero bytes as in the
// process's argument block.

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "cli/flags.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> args;
  while (!text.empty()) {
    const std::size_t end = text.find('\0');
    args.emplace_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }

  cli::FlagSet set("service");
  for (const char* option : {"run", "install", "start", "stop", "uninstall"}) {
    set.Bool(option, std::string(option) + " the service");
  }
  std::ostringstream err;
  (void)set.Parse(args, err);
  for (const char* option : {"run", "install", "start", "stop", "uninstall", "h", ""}) {
    (void)set.Get(option);
  }
  return 0;
}
