/*
 * Keeps the state of an outage in `since_` and `failed_`. Unreachable stores the start at the
 * first failure and counts each one for RetryDelay; Reachable clears both and measures the length
 * from the stored start. The mutex covers `since_` alone, so these two must not run at the same
 * time, while since() may be called beside them.
 */
#include "importer/erp_outage.h"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

namespace importer {
namespace {

constexpr std::chrono::seconds kFirstRetry{30};
constexpr std::chrono::seconds kLongestRetry{std::chrono::minutes(10)};

std::string Unit(long long n, std::string_view unit) {
  return fmt::format("{} {}{}", n, unit, n == 1 ? "" : "s");
}

}  // namespace

std::chrono::seconds RetryDelay(int failed) {
  std::chrono::seconds delay = kFirstRetry;
  // Stopping at the limit keeps a large count from overflowing. The sixth failure doubles 480 s to
  // 960 s, which the min below cuts to 600 s.
  for (int i = 1; i < failed && delay < kLongestRetry; ++i) delay *= 2;
  return std::min(delay, kLongestRetry);
}

std::string LengthText(std::chrono::seconds length) {
  // A clock set back during the outage would give a negative length; it counts as zero and reads
  // "0 seconds".
  const long long total = std::max<long long>(0, length.count());
  const long long hours = total / 3600, minutes = total / 60 % 60, seconds = total % 60;
  std::vector<std::string> parts;
  if (hours > 0) parts.push_back(Unit(hours, "hour"));
  if (minutes > 0) parts.push_back(Unit(minutes, "minute"));
  // Seconds only matter in a short outage.
  if (hours == 0 && (seconds > 0 || parts.empty())) parts.push_back(Unit(seconds, "second"));
  return fmt::format("{}", fmt::join(parts, " "));
}

ErpOutage::ErpOutage(logger::Logger log, Retry retry, ClosingMail mail, util::Clock clock)
    : log_(std::move(log)), retry_(retry), mail_(std::move(mail)), clock_(std::move(clock)) {}

std::chrono::seconds ErpOutage::Unreachable(std::string_view why) {
  const std::chrono::seconds next = RetryDelay(++failed_);
  bool began = false;
  util::TimePoint start;
  {
    std::lock_guard lock(mu_);
    if (!since_) {
      since_ = clock_();
      began = true;
    }
    // Copied under the lock, so that logging and the observer run without it; an observer that
    // calls since() would otherwise lock the mutex twice.
    start = *since_;
  }
  if (!began) {
    log_.Info(fmt::format("the ERP still cannot be reached: {}; next attempt in {}", why,
                          LengthText(next)));
    return next;
  }
  const std::string then =
      retry_ == Retry::kAfterBackOff
          ? fmt::format("the next attempt is in {}, then less and less often, at least every {}",
                        LengthText(next), LengthText(kLongestRetry))
          : std::string("the next run tries again");
  log_.Error(fmt::format("the ERP cannot be reached: {}; no row is refused for it: the files "
                         "wait and are imported once it can be reached again; {}",
                         why, then),
             logger::Event::kErpUnreachable);
  if (observer_) observer_(start, why);
  return next;
}

void ErpOutage::Reachable(std::size_t files_waiting) {
  util::TimePoint began;
  {
    std::lock_guard lock(mu_);
    // An answer with no outage on changes nothing; `failed_` is already 0 here, as Unreachable
    // raises it and sets `since_` in the same call.
    if (!since_) return;
    began = *since_;
    since_.reset();
  }
  failed_ = 0;
  const auto length = std::chrono::duration_cast<std::chrono::seconds>(clock_() - began);
  const std::string text = fmt::format(
      "the ERP can be reached again after {}; {} waited and {} imported now", LengthText(length),
      Unit(static_cast<long long>(files_waiting), "file"), files_waiting == 1 ? "is" : "are");
  log_.Notice(logger::Event::kErpReachable, text);
  if (observer_) observer_(std::nullopt, "");
  if (mail_) mail_(text);
}

std::optional<util::TimePoint> ErpOutage::since() const {
  std::lock_guard lock(mu_);
  return since_;
}

}  // namespace importer
