#pragma once
// An outage of the ERP as the importer sees it: from the first row that
// found the ERP unreachable (its importer could not be opened, or a row got
// no answer until its tool was ended) to the first row that the ERP
// answered again. The one place that tells about it: one Error when it
// begins, one Notice and one closing mail when it ends, and the back-off
// between the attempts in between. Owned by whoever runs the passes (the
// service's watcher, or one importer for single -run) and handed to each
// pass; the pass's thread calls it, and `since` may be read from any thread.

#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "logger/logger.h"
#include "util/clock.h"

namespace importer {

// The wait before the next attempt after `failed` attempts in a row
// (1 or more): 30 s, doubling, at most 10 minutes.
std::chrono::seconds RetryDelay(int failed);

// "1 hour 5 minutes", "3 minutes 20 seconds", "45 seconds".
std::string LengthText(std::chrono::seconds length);

class ErpOutage {
 public:
  enum class Retry {
    kAfterBackOff,  // the service tries again after RetryDelay
    kNextRun,       // single -run ends; the next run tries again
  };
  // Sends the mail that closes an outage whose Error was mailed.
  using ClosingMail = std::function<void(std::string_view text)>;

  ErpOutage(logger::Logger log, Retry retry, ClosingMail mail, util::Clock clock = util::SystemNow);

  // A row found the ERP unreachable for `why` (the ERP's message). The first
  // time of an outage an Error (so a mail); afterwards an INFO. Gives the
  // wait before the next attempt.
  std::chrono::seconds Unreachable(std::string_view why);
  // The ERP answered a row. Ends an outage, if one is on: the Notice, then
  // the closing mail with how long it lasted and the `files_waiting`.
  void Reachable(std::size_t files_waiting);

  // When the outage began; empty while the ERP can be reached.
  std::optional<util::TimePoint> since() const;

  // Told when an outage begins (its start and the ERP's message) and when
  // it ends (no start): for the state that `lumeport status` shows.
  using Observer =
      std::function<void(const std::optional<util::TimePoint>& since, std::string_view why)>;
  void ReportTo(Observer observer) { observer_ = std::move(observer); }

 private:
  logger::Logger log_;
  Retry retry_;
  ClosingMail mail_;
  Observer observer_;
  util::Clock clock_;
  mutable std::mutex mu_;  // guards since_ for readers on other threads
  std::optional<util::TimePoint> since_;
  int failed_ = 0;  // attempts of this outage
};

}  // namespace importer
