#include "status/keeper.h"

#include <algorithm>

#include "platform/path_text.h"
#include "platform/signals.h"
#include "util/quote.h"

namespace status {
namespace {

// A text as the state keeps it: control characters written as \xHH, as
// the log writes them, so that a file name or a value from an import file
// that reaches `status` cannot send escape sequences to a terminal.
std::string Kept(std::string_view text) { return util::EscapeControls(text); }

// A log line's first line, as the state shows the last error.
std::string FirstLine(std::string_view text) {
  return Kept(text.substr(0, text.find_first_of("\r\n")));
}

}  // namespace

Seconds ToSeconds(util::TimePoint t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

Keeper& Process() {
  static Keeper* keeper = new Keeper();
  return *keeper;
}

Keeper::~Keeper() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void Keeper::Start(Seams seams, std::optional<State> earlier) {
  Begin(std::move(seams), std::move(earlier), kKeptByService);
  std::lock_guard lock(mu_);
  started_ = true;
  dirty_ = true;
  thread_ = std::thread([this] { Run(); });
}

Status Keeper::WriteNow() {
  const State state = Snapshot();
  std::lock_guard lock(write_mu_);
  return seams_.write ? seams_.write(state) : Status::Ok();
}

void Keeper::Begin(Seams seams, std::optional<State> earlier, std::string_view kept_by) {
  std::lock_guard lock(mu_);
  seams_ = std::move(seams);
  state_.kept_by = std::string(kept_by);
  const util::TimePoint now = seams_.now();
  if (earlier) {
    state_.last_import_file = Kept(earlier->last_import_file);
    state_.last_import_at = earlier->last_import_at;
    state_.today = earlier->today;
    state_.rows_written_today = earlier->rows_written_today;
    state_.rows_refused_today = earlier->rows_refused_today;
    if (!state_.last_error_at) {
      state_.last_error_at = earlier->last_error_at;
      state_.last_error = FirstLine(earlier->last_error);
    }
  }
  // A run without a heartbeat ends before an outage does: the next one
  // carries it on until a row proves it over.
  if (earlier && kept_by != kKeptByService) {
    for (const Outage& o : earlier->outages) {
      if (o.kind == OutageKind::kErp) state_.outages.push_back(o);
      // A log that still cannot be written told so with this run's first
      // line, before the run began keeping: the outage is the same one.
      if (o.kind == OutageKind::kLog) {
        auto still = std::find_if(state_.outages.begin(), state_.outages.end(),
                                  [](const Outage& now) { return now.kind == OutageKind::kLog; });
        if (still != state_.outages.end()) still->since = std::min(still->since, o.since);
      }
    }
  }
  state_.pid = seams_.pid;
  state_.activity_since = ToSeconds(now);
  RollDay(now);
}

void Keeper::Stop() {
  {
    std::lock_guard lock(mu_);
    if (!started_) return;
    stop_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void Keeper::RollDay(util::TimePoint now) {
  if (!seams_.local_date) return;
  const std::string today = seams_.local_date(now);
  if (today == state_.today) return;
  state_.today = today;
  state_.rows_written_today = 0;
  state_.rows_refused_today = 0;
}

void Keeper::Changed() {
  dirty_ = true;
  if (started_) wake_.notify_all();
}

void Keeper::Progress(const importer::FileProgress& p) {
  std::lock_guard lock(mu_);
  if (seams_.now) RollDay(seams_.now());
  if (p.file != progress_file_ || p.done < progress_done_ || p.refused < progress_refused_) {
    // A file's first report counts from where an earlier pass left it.
    progress_file_ = p.file;
    progress_done_ = p.done;
    progress_refused_ = p.refused;
    if (state_.activity != Activity::kImporting || state_.file != Kept(p.file)) {
      state_.activity_since = seams_.now ? ToSeconds(seams_.now()) : 0;
    }
  } else {
    const std::size_t refused = p.refused - progress_refused_;
    const std::size_t done = p.done - progress_done_;
    state_.rows_refused_today += refused;
    state_.rows_written_today += done >= refused ? done - refused : 0;
    progress_done_ = p.done;
    progress_refused_ = p.refused;
  }
  if (p.ended) {
    progress_file_.clear();
    progress_done_ = progress_refused_ = 0;
    // A file that ended because the ERP cannot be reached waits for it.
    auto erp = std::find_if(state_.outages.begin(), state_.outages.end(),
                            [](const Outage& o) { return o.kind == OutageKind::kErp; });
    state_.activity = erp != state_.outages.end() ? Activity::kWaitingForErp : Activity::kIdle;
    state_.activity_since = erp != state_.outages.end() ? erp->since
                            : seams_.now                ? ToSeconds(seams_.now())
                                                        : 0;
    state_.file.clear();
    state_.row = state_.rows = 0;
  } else {
    state_.activity = Activity::kImporting;
    state_.file = Kept(p.file);
    state_.row = std::min(p.done + 1, p.rows);
    state_.rows = p.rows;
  }
  Changed();
}

void Keeper::PassEnded(const importer::PassResult& pass) {
  std::lock_guard lock(mu_);
  const Seconds now = seams_.now ? ToSeconds(seams_.now()) : 0;
  state_.last_pass_at = now;
  if (pass.busy) {
    state_.last_pass_outcome = "busy";
  } else if (pass.blocked) {
    state_.last_pass_outcome = "blocked";
  } else if (pass.erp_unreachable) {
    // Nothing was refused or set aside for it: the files wait.
    state_.last_pass_outcome = "waiting_for_erp";
  } else if (pass.refused) {
    state_.last_pass_outcome = "refused";
  } else if (pass.interrupted) {
    state_.last_pass_outcome = "stopped";
  } else if (!pass.clean()) {
    state_.last_pass_outcome = "incomplete";
  } else {
    state_.last_pass_outcome = "clean";
  }
  if (!pass.last_archived.empty()) {
    state_.last_import_file = Kept(pass.last_archived);
    state_.last_import_at = now;
  }
  // The ERP's outage keeps its own activity until it ends.
  if (state_.activity == Activity::kImporting) {
    state_.activity = Activity::kIdle;
    state_.activity_since = now;
    state_.file.clear();
    state_.row = state_.rows = 0;
  }
  progress_file_.clear();
  // A work area that is not this program's own stops every pass until it
  // is mended: an outage of its own, which the pass that opens it ends.
  auto unsafe = std::find_if(state_.outages.begin(), state_.outages.end(),
                             [](const Outage& o) { return o.kind == OutageKind::kWorkArea; });
  if (!pass.work_area_unsafe.empty()) {
    if (unsafe == state_.outages.end()) {
      state_.outages.push_back(
          Outage{OutageKind::kWorkArea, now, FirstLine(pass.work_area_unsafe)});
    } else {
      unsafe->message = FirstLine(pass.work_area_unsafe);
    }
  } else if (pass.work_area_usable && unsafe != state_.outages.end()) {
    state_.outages.erase(unsafe);
  }
  Changed();
}

void Keeper::OutageBegan(OutageKind kind, util::TimePoint since, std::string_view message) {
  std::lock_guard lock(mu_);
  auto it = std::find_if(state_.outages.begin(), state_.outages.end(),
                         [kind](const Outage& o) { return o.kind == kind; });
  if (it == state_.outages.end()) {
    state_.outages.push_back(Outage{kind, ToSeconds(since), FirstLine(message)});
  } else {
    // The same outage goes on: it keeps its beginning.
    it->message = FirstLine(message);
  }
  if (kind == OutageKind::kErp && state_.activity != Activity::kWaitingForErp) {
    state_.activity = Activity::kWaitingForErp;
    state_.activity_since = ToSeconds(since);
  }
  Changed();
}

void Keeper::OutageEnded(OutageKind kind) {
  std::lock_guard lock(mu_);
  auto it = std::find_if(state_.outages.begin(), state_.outages.end(),
                         [kind](const Outage& o) { return o.kind == kind; });
  if (it == state_.outages.end()) return;
  state_.outages.erase(it);
  if (kind == OutageKind::kErp && state_.activity == Activity::kWaitingForErp) {
    state_.activity = Activity::kIdle;
    state_.activity_since = seams_.now ? ToSeconds(seams_.now()) : 0;
  }
  Changed();
}

void Keeper::ErrorLogged(util::TimePoint at, std::string_view text) {
  std::lock_guard lock(mu_);
  state_.last_error_at = ToSeconds(at);
  state_.last_error = FirstLine(text);
  Changed();
}

void Keeper::MailsOff(std::string_view because) {
  std::lock_guard lock(mu_);
  state_.mails_off_because = std::string(because);
  Changed();
}

State Keeper::Snapshot() {
  std::unique_lock lock(mu_);
  State state = state_;
  const auto count = seams_.count_folders;
  const util::Clock now = seams_.now;
  lock.unlock();
  if (count) {
    const std::string in_flight =
        state.activity == Activity::kImporting
            ? platform::PathText(platform::PathFromText(state.file).filename())
            : std::string();
    const FolderCounts c = count(in_flight);
    state.waiting = c.waiting;
    state.oldest_waiting_since = c.oldest_waiting_since;
    state.ignored = c.ignored;
    state.ignored_first = c.ignored_first;
    state.failed_set_aside = c.failed_set_aside;
    state.failed_refused_rows = c.failed_refused_rows;
    state.failed_in_doubt = c.failed_in_doubt;
  }
  if (now) {
    state.written_at = ToSeconds(now());
    // A day without rows still begins at midnight.
    if (seams_.local_date && seams_.local_date(now()) != state.today) {
      state.today = seams_.local_date(now());
      state.rows_written_today = state.rows_refused_today = 0;
    }
  }
  return state;
}

void Keeper::Run() {
  // The service's stop signals are for its main thread.
  platform::KeepStopSignalsAway();
  std::unique_lock lock(mu_);
  for (;;) {
    if (!stop_ && !dirty_) {
      wake_.wait_for(lock, seams_.heartbeat, [this] { return stop_ || dirty_; });
    }
    dirty_ = false;
    const bool last = stop_;
    lock.unlock();
    const State state = Snapshot();
    {
      std::lock_guard write_lock(write_mu_);
      if (seams_.write) (void)seams_.write(state);
    }
    lock.lock();
    if (last) return;
    // Rows a moment apart are one write.
    wake_.wait_for(lock, seams_.min_gap, [this] { return stop_; });
  }
}

}  // namespace status
