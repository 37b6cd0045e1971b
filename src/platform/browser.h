#pragma once
// The user's web browser.

#include <string>

#include "base/result.h"

namespace platform {

// Opens `url` in the user's default browser and returns at once: Windows hands
// it to "rundll32 url.dll,FileProtocolHandler", other systems to xdg-open.
// Fails only when that opener cannot be started; the error is the system's
// reason. Whether a browser then shows the page is not known here.
Status OpenBrowser(const std::string& url);

}  // namespace platform
