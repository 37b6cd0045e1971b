#include "platform/system_error.h"

#include <errno.h>
#include <string.h>

namespace platform {

std::string SystemErrorText(int code) {
  char buffer[256];
  // GNU strerror_r returns the text, which may or may not live in `buffer`.
  return strerror_r(code, buffer, sizeof buffer);
}

int LastSystemError() { return errno; }

}  // namespace platform
