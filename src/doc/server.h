#pragma once
// The documentation viewer: the built-in manual as one HTML page, served on
// this computer and opened in the user's browser.

namespace doc {

// Creates the logger "Documentation". Once, during start-up and before any
// other thread runs, whatever command follows.
void Init();

// Serves the page on a port of the system's choosing on the loopback address,
// prints its address http://localhost:<port> on the console, opens the
// browser there and answers every request,
// whatever its method and path, with the whole page; only a request body of
// more than 4 KB, or of a length not given in advance, is refused (413, 411).
// Connections end after 2 s without a request; at most 32 are served at a
// time. In production mode the process ends with exit code 0 five seconds
// after the first answered request, unless no browser could be opened: then
// it says so on the console and serves until it is stopped.
// Returns only when the port cannot be opened or serving fails, after logging
// the reason. Needs Init.
void Run();

}  // namespace doc
