#pragma once
// Handing one message to an SMTP server (libcurl).

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace errormail {

struct SmtpServer {
  std::string host;
  int port = 587;
  // PEM file of trusted certificates instead of the system's store; empty for
  // the system's store.
  std::string ca_file;
  // Login account and password; no login when the password is empty.
  std::string user;
  std::string password;
};

struct Envelope {
  std::string sender;                   // bare address
  std::vector<std::string> recipients;  // bare addresses, each once
};

struct SmtpLimits {
  // Until the TCP connection stands.
  std::chrono::milliseconds connect{10'000};
  // From then until the transaction starts (greeting, EHLO, TLS, login), and
  // again from the start of the transaction (MAIL FROM) to the end.
  std::chrono::milliseconds exchange{10'000};
};

// Once at start-up, before other threads exist. Sets up nothing yet: the
// mail library does that at the first mail.
void InitSmtp();

// Sends `message` (CRLF lines, headers included). Port 465 speaks TLS from the
// start; any other port must offer STARTTLS. The certificate is verified
// against `server.host`. The client introduces itself as "localhost". With a
// password it logs in when the server announces AUTH: CRAM-MD5 if offered,
// otherwise PLAIN, otherwise LOGIN. When the server times out or closes the
// connection at MAIL FROM, it connects once more and repeats. The reason of a
// failure never contains the password.
Status SendSmtp(const SmtpServer& server, const Envelope& envelope, std::string_view message,
                const SmtpLimits& limits = {});

// Connects to `server`, speaks TLS and logs in as SendSmtp does, then says
// goodbye (QUIT) without sending anything: whether a mail could go out.
Status TrySmtpLogin(const SmtpServer& server, const SmtpLimits& limits = {});

}  // namespace errormail
