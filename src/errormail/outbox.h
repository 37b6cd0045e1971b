#pragma once
// The outbox between the threads that report errors and the mail server. It
// owns one sender thread, started with the first error, so that reporting an
// error never waits for the mail server.
//
// The first error after a quiet spell waits a few seconds (`first_wait`) for
// the errors of the same incident (a refused row, then the file that keeps
// it), so that one incident is one mail. Errors reported while a mail is on
// its way, or within the gathering window after it, wait and go out together
// in the next mail, so a flood gives about one mail per window. Flush sends
// without either wait, so a stop never waits for the gathering.
// What waits is bounded (GatheredErrors).
//
// Any thread may call Add, TakePending and Flush. The deliver function and
// the failure reports run on the sender thread, outside the outbox's lock.
// Destroying the outbox drops what still waits; the process-wide one is never
// destroyed.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "base/result.h"
#include "errormail/gathered_errors.h"

namespace errormail {

inline constexpr std::chrono::seconds kGatheringWindow{60};
inline constexpr std::chrono::seconds kFirstMailWait{3};

// Told the reason when the mail that carried the error could not be sent:
// once per failed mail, through the report of the mail's first error.
using FailureReport = std::function<void(const std::string& reason)>;

// Sends one mail; its time is bounded by the mail's own time limits.
using Deliver = std::function<Status(const GatheredErrors& errors)>;

class Outbox {
 public:
  Outbox(Deliver deliver, std::chrono::milliseconds window,
         std::chrono::milliseconds first_wait = std::chrono::milliseconds(0));
  ~Outbox();
  Outbox(const Outbox&) = delete;
  Outbox& operator=(const Outbox&) = delete;

  void Add(ReportedError error, FailureReport report);

  // Takes out what waits for the next mail, for a caller that must send it
  // itself, now.
  GatheredErrors TakePending();

  // Returns when the mail on its way, if any, is done.
  void AwaitSending();

  // Sends what waits without waiting for the window, and returns when that
  // mail and the one on its way are done: at most two mails' time limits.
  void Flush();

 private:
  void Run();

  const Deliver deliver_;
  const std::chrono::milliseconds window_;
  const std::chrono::milliseconds first_wait_;

  std::mutex mu_;
  std::condition_variable wake_;  // the sender: something to do
  std::condition_variable done_;  // Flush: a mail is done
  GatheredErrors pending_;
  FailureReport pending_report_;
  bool sending_ = false;
  bool stop_ = false;
  // Before this the sender only gathers.
  std::chrono::steady_clock::time_point quiet_from_{};
  // The first error after a quiet spell waits for its incident's others
  // until then.
  std::chrono::steady_clock::time_point gathered_at_{};
  // Errors added so far; those settled by finished mails; Flush's target.
  std::uint64_t added_ = 0;
  std::uint64_t settled_ = 0;
  std::uint64_t flush_to_ = 0;
  std::thread thread_;
};

}  // namespace errormail
