#include "errormail/smtp.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <optional>

#include "util/quote.h"

namespace errormail {

namespace {

using SteadyClock = std::chrono::steady_clock;

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

struct MultiDeleter {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
using MultiHandle = std::unique_ptr<CURLM, MultiDeleter>;

// libcurl on its own prefers DIGEST-MD5 and NTLM over CRAM-MD5; limiting it
// to these three makes it take CRAM-MD5, then PLAIN, then LOGIN, whichever
// the server announces first in that order.
constexpr const char* kLoginOptions = "AUTH=CRAM-MD5;AUTH=PLAIN;AUTH=LOGIN";

// The name given in EHLO; libcurl would otherwise send this host's name.
constexpr const char* kHeloName = "localhost";

constexpr int kImplicitTlsPort = 465;

// What one connection went through, filled by libcurl's callbacks.
struct Attempt {
  CURL* handle = nullptr;
  SmtpLimits limits;
  SteadyClock::time_point start;
  std::optional<SteadyClock::time_point> deadline;  // set once connected
  enum class Expired { kNo, kConnect, kExchange } expired = Expired::kNo;

  bool mail_from_sent = false;
  bool mail_from_answered = false;
  // The latest reply line of the server (its own text, never ours).
  std::string last_reply;

  // The message being uploaded.
  std::string_view message;
  std::size_t sent = 0;
};

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
           return std::toupper(static_cast<unsigned char>(a)) ==
                  std::toupper(static_cast<unsigned char>(b));
         });
}

// Watches the SMTP lines. Commands are only compared, never kept: the login
// lines carry the credentials.
int OnDebug(CURL*, curl_infotype type, char* data, std::size_t size, void* user) {
  auto& attempt = *static_cast<Attempt*>(user);
  std::string_view line(data, size);
  if (type == CURLINFO_HEADER_OUT) {
    if (StartsWithNoCase(line, "MAIL FROM:")) {
      attempt.mail_from_sent = true;
      attempt.mail_from_answered = false;
    }
  } else if (type == CURLINFO_HEADER_IN) {
    if (attempt.mail_from_sent) attempt.mail_from_answered = true;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    attempt.last_reply = std::string(line);
  }
  return 0;
}

// Time left before the limit of the current phase; zero or less when it has
// passed, in which case `attempt.expired` says which limit it was.
std::chrono::milliseconds TimeLeft(Attempt& attempt) {
  const auto now = SteadyClock::now();
  if (!attempt.deadline) {
    curl_off_t connect_us = 0;
    curl_easy_getinfo(attempt.handle, CURLINFO_CONNECT_TIME_T, &connect_us);
    if (connect_us > 0) {
      attempt.deadline =
          attempt.start + std::chrono::microseconds(connect_us) + attempt.limits.exchange;
    }
  }
  const auto limit = attempt.deadline.value_or(attempt.start + attempt.limits.connect);
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(limit - now);
  if (left.count() <= 0) {
    attempt.expired = attempt.deadline ? Attempt::Expired::kExchange : Attempt::Expired::kConnect;
  }
  return left;
}

// Ends the transfer once its time is up. Perform calls into libcurl at each
// limit, which calls this; where libcurl waits inside one call (for the reply
// to the end of the data, and to the QUIT it still sends after an abort) this
// comes about once a second, so closing down may take up to a second more.
int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return TimeLeft(*static_cast<Attempt*>(user)).count() <= 0 ? 1 : 0;
}

// The transaction (MAIL FROM) is about to start: its own time from here.
int OnPrerequest(void* user, char*, char*, int, int) {
  auto& attempt = *static_cast<Attempt*>(user);
  attempt.deadline = SteadyClock::now() + attempt.limits.exchange;
  return CURL_PREREQFUNC_OK;
}

std::size_t OnRead(char* buffer, std::size_t size, std::size_t count, void* user) {
  auto& attempt = *static_cast<Attempt*>(user);
  const std::size_t n = std::min(size * count, attempt.message.size() - attempt.sent);
  std::memcpy(buffer, attempt.message.data() + attempt.sent, n);
  attempt.sent += n;
  return n;
}

Result<std::string> ServerUrl(const SmtpServer& server) {
  UrlHandle url(curl_url());
  if (!url) return Error{"out of memory"};
  std::string host = server.host;
  if (host.find(':') != std::string::npos && !host.starts_with('[')) host = "[" + host + "]";
  const std::string port = std::to_string(server.port);
  const std::string path = std::string("/") + kHeloName;
  if (curl_url_set(url.get(), CURLUPART_SCHEME, server.port == kImplicitTlsPort ? "smtps" : "smtp",
                   0) != CURLUE_OK ||
      curl_url_set(url.get(), CURLUPART_HOST, host.c_str(), 0) != CURLUE_OK ||
      curl_url_set(url.get(), CURLUPART_PORT, port.c_str(), 0) != CURLUE_OK ||
      curl_url_set(url.get(), CURLUPART_PATH, path.c_str(), 0) != CURLUE_OK) {
    return Error{fmt::format("invalid SMTP host {}", util::Quote(server.host))};
  }
  char* text = nullptr;
  if (curl_url_get(url.get(), CURLUPART_URL, &text, 0) != CURLUE_OK) {
    return Error{fmt::format("invalid SMTP host {}", util::Quote(server.host))};
  }
  std::string result(text);
  curl_free(text);
  return result;
}

// Runs the transfer, waking up for the time limits as well as for the
// connection, so that a limit ends it on time.
CURLcode Perform(Attempt& attempt) {
  MultiHandle multi(curl_multi_init());
  if (!multi) return CURLE_OUT_OF_MEMORY;
  if (curl_multi_add_handle(multi.get(), attempt.handle) != CURLM_OK) return CURLE_FAILED_INIT;
  CURLcode result = CURLE_OK;
  bool asked_to_stop = false;
  while (true) {
    int running = 0;
    if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
      result = CURLE_FAILED_INIT;
      break;
    }
    if (running == 0) {
      int queued = 0;
      CURLMsg* message = curl_multi_info_read(multi.get(), &queued);
      result = message != nullptr && message->msg == CURLMSG_DONE ? message->data.result
                                                                  : CURLE_FAILED_INIT;
      break;
    }
    const std::chrono::milliseconds left = TimeLeft(attempt);
    if (left.count() <= 0) {
      // One more round lets OnProgress end the transfer as failed. Taking the
      // handle out of a running transfer instead would have libcurl end the
      // message data as if it were complete.
      if (!asked_to_stop) {
        asked_to_stop = true;
        continue;
      }
      result = CURLE_OPERATION_TIMEDOUT;
      break;
    }
    const auto wait = std::min<std::chrono::milliseconds>(left, std::chrono::seconds(1));
    curl_multi_poll(multi.get(), nullptr, 0, static_cast<int>(wait.count()), nullptr);
  }
  curl_multi_remove_handle(multi.get(), attempt.handle);
  if (attempt.expired != Attempt::Expired::kNo && result == CURLE_ABORTED_BY_CALLBACK) {
    result = CURLE_OPERATION_TIMEDOUT;
  }
  return result;
}

// One connection and transaction; with `connect_only`, the connection up to
// the login and no transaction. Failures are described for the log.
Status SendOnce(const SmtpServer& server, const std::string& url, const Envelope& envelope,
                std::string_view message, const SmtpLimits& limits, Attempt& attempt,
                bool connect_only = false) {
  EasyHandle handle(curl_easy_init());
  if (!handle) return Error{"cannot create an SMTP session"};
  CURL* h = handle.get();
  attempt.handle = h;
  attempt.limits = limits;
  attempt.message = message;

  Slist recipients;
  for (const std::string& address : envelope.recipients) {
    curl_slist* extended = curl_slist_append(recipients.get(), ("<" + address + ">").c_str());
    if (extended == nullptr) return Error{"out of memory"};
    recipients.release();
    recipients.reset(extended);
  }
  const std::string sender = "<" + envelope.sender + ">";
  const auto backstop = [](std::chrono::milliseconds ms) { return static_cast<long>(ms.count()); };

  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  if (server.port != kImplicitTlsPort) curl_easy_setopt(h, CURLOPT_USE_SSL, (long)CURLUSESSL_ALL);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!server.ca_file.empty()) {
    curl_easy_setopt(h, CURLOPT_CAINFO, server.ca_file.c_str());
    curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
  } else {
    // The system's store; on Windows this is the certificate store of the OS.
    curl_easy_setopt(h, CURLOPT_SSL_OPTIONS, (long)CURLSSLOPT_NATIVE_CA);
  }
  if (!server.password.empty()) {
    curl_easy_setopt(h, CURLOPT_USERNAME, server.user.c_str());
    curl_easy_setopt(h, CURLOPT_PASSWORD, server.password.c_str());
    curl_easy_setopt(h, CURLOPT_LOGIN_OPTIONS, kLoginOptions);
  }
  if (connect_only) {
    // The SMTP connection's set-up (greeting, EHLO, STARTTLS, login) is
    // libcurl's connect phase; the transfer stops after it.
    curl_easy_setopt(h, CURLOPT_CONNECT_ONLY, 1L);
  } else {
    curl_easy_setopt(h, CURLOPT_MAIL_FROM, sender.c_str());
    curl_easy_setopt(h, CURLOPT_MAIL_RCPT, recipients.get());
    curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(h, CURLOPT_READFUNCTION, OnRead);
    curl_easy_setopt(h, CURLOPT_READDATA, &attempt);
  }
  // A fresh connection per mail, closed (QUIT) while the limits still apply.
  curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);

  // The limits are kept by Perform, OnProgress and OnPrerequest; libcurl's own
  // limits only back them up (its connect phase runs until the login is done).
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, backstop(limits.connect + limits.exchange));
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, backstop(limits.connect + 2 * limits.exchange));
  curl_easy_setopt(
      h, CURLOPT_SERVER_RESPONSE_TIMEOUT,
      static_cast<long>(std::chrono::ceil<std::chrono::seconds>(limits.exchange).count()));
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, OnProgress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &attempt);
  curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, OnPrerequest);
  curl_easy_setopt(h, CURLOPT_PREREQDATA, &attempt);
  curl_easy_setopt(h, CURLOPT_VERBOSE, 1L);  // feeds OnDebug; nothing is printed
  curl_easy_setopt(h, CURLOPT_DEBUGFUNCTION, OnDebug);
  curl_easy_setopt(h, CURLOPT_DEBUGDATA, &attempt);
  char error_text[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);

  attempt.start = SteadyClock::now();
  const CURLcode code = Perform(attempt);
  if (code == CURLE_OK) return Status::Ok();

  std::string detail;
  if (attempt.expired == Attempt::Expired::kConnect) {
    detail = fmt::format("no connection within {} s",
                         std::chrono::duration<double>(limits.connect).count());
  } else if (attempt.expired == Attempt::Expired::kExchange) {
    detail = fmt::format("no answer within {} s",
                         std::chrono::duration<double>(limits.exchange).count());
  } else {
    detail = curl_easy_strerror(code);
    if (error_text[0] != '\0') detail += fmt::format(": {}", error_text);
  }
  // A refusal of the server is worth its own words.
  if (!attempt.last_reply.empty() &&
      (attempt.last_reply.front() == '4' || attempt.last_reply.front() == '5')) {
    detail += fmt::format(" (server replied {})", util::Quote(attempt.last_reply));
  }
  return Error{detail};
}

// Whether the server timed out or closed the connection at MAIL FROM.
// Any failure after MAIL FROM went out and before a reply came is one of them.
bool LostAtMailFrom(const Attempt& attempt) {
  return attempt.mail_from_sent && !attempt.mail_from_answered;
}

}  // namespace

// Nothing to do: libcurl, built thread-safe, sets itself up (and OpenSSL,
// reading its configuration and filling its tables) under a lock of its own
// in the first curl_easy_init. A start of the program that sends no mail, as
// most do, does not pay for that.
void InitSmtp() {}

Status SendSmtp(const SmtpServer& server, const Envelope& envelope, std::string_view message,
                const SmtpLimits& limits) {
  const std::string where = fmt::format("SMTP server {}:{}", server.host, server.port);
  Result<std::string> url = ServerUrl(server);
  if (!url.ok()) return Error{url.error()};

  Attempt first;
  Status sent = SendOnce(server, *url, envelope, message, limits, first);
  if (sent.ok()) return sent;
  if (!LostAtMailFrom(first)) return Error{fmt::format("{}: {}", where, sent.error())};

  Attempt second;
  sent = SendOnce(server, *url, envelope, message, limits, second);
  if (sent.ok()) return sent;
  return Error{fmt::format("{}: {} (after connecting again)", where, sent.error())};
}

Status TrySmtpLogin(const SmtpServer& server, const SmtpLimits& limits) {
  const std::string where = fmt::format("SMTP server {}:{}", server.host, server.port);
  Result<std::string> url = ServerUrl(server);
  if (!url.ok()) return Error{url.error()};
  Attempt attempt;
  Status tried = SendOnce(server, *url, Envelope{}, "", limits, attempt, /*connect_only=*/true);
  if (tried.ok()) return tried;
  return Error{fmt::format("{}: {}", where, tried.error())};
}

}  // namespace errormail
