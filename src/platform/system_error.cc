/*
 * Joins operation, path and the linked platform's text for the code into one message line.
 */
#include "platform/system_error.h"

namespace platform {

std::string PathErrorText(std::string_view operation, std::string_view path, int code) {
  std::string text(operation);
  text += ' ';
  text += path;
  text += ": ";
  text += SystemErrorText(code);
  return text;
}

}  // namespace platform
