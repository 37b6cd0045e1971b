#include "importer/write_rows.h"

#include <fmt/format.h>

#include <chrono>
#include <functional>

#include "importer/importer.h"
#include "importer/stop.h"
#include "importer/told_problems.h"
#include "runner/runner.h"
#include "util/quote.h"

namespace importer {

namespace {

// A row's order or tracking code for a message: quoted when it holds a line
// break or an escape sequence, so that a value from the file cannot forge a
// log line or steer a terminal.
std::string Shown(std::string_view value) { return util::QuoteIfControl(value); }

// The error that names a row whose tool may have written it without saying so.
std::string InDoubtText(std::size_t row, const std::string& shown, const trackingInfo& values,
                        const std::string& why) {
  return fmt::format(
      "row {} of {} (order {}, tracking {}) may have been written into the ERP: {}; it is "
      "written again by the next pass: check the ERP for a double record of order {}",
      row, shown, Shown(values.Id), Shown(values.Trackingcode), why, Shown(values.Id));
}

// The key under which a row in doubt is told, so that the attempt that
// writes it again knows that this process named it already.
std::string InDoubtKey(const FileImport& f, std::size_t row) {
  return fmt::format("{} row {} in doubt", f.claim.id, row);
}

}  // namespace

RowsEnd WriteRows(FileImport& f, const config::Config& cfg, const logger::Logger& log,
                  const ProgressHook& progress, ErpOutage& outage, runner::Runner& tool,
                  const std::function<std::size_t()>& files_waiting, PassResult* pass) {
  const auto& ti = cfg.trackingimport;
  Journal& journal = *f.journal;
  const std::size_t rows = f.rows.size();

  FileProgress told{.file = f.shown, .rows = rows};
  for (std::size_t row = 1; row <= rows; ++row) told.done += journal.State().Finished(row);
  told.refused = f.refused.size();
  auto tell = [&] {
    if (progress) progress(told);
  };
  struct EndTeller {
    std::function<void()> tell_end;
    ~EndTeller() { tell_end(); }
  } end_teller{[&] {
    told.ended = true;
    tell();
  }};
  tell();

  // The tool this program carries writes them all in the process that
  // wrote the files before.
  tool.NextFile();
  const std::chrono::milliseconds slow_after = std::chrono::seconds(ti.SlowRowSeconds);
  const std::chrono::milliseconds stuck_after = std::chrono::seconds(ti.StuckRowSeconds);
  for (std::size_t row = 1; row <= rows; ++row) {
    if (journal.State().Finished(row)) continue;
    if (StopRequested()) {
      (void)journal.Flush();
      return RowsEnd::kStopped;
    }
    const trackingInfo values = f.rows.Row(row - 1);
    if (journal.State().InDoubt(row) && ForgetProblem(InDoubtKey(f, row))) {
      // Its Error (the tool ended after stuckrowseconds) was the one.
      log.Info(fmt::format("row {} of {} (order {}) is written again, as told", row, f.shown,
                           Shown(values.Id)));
    } else if (journal.State().InDoubt(row)) {
      log.Error(fmt::format(
          "row {} of {} (order {}) was being written when the import stopped; it is written "
          "again: check the ERP for a double record of order {}",
          row, f.shown, Shown(values.Id), Shown(values.Id)));
    }
    const std::string row_name =
        fmt::format("row {} of {} was not written into the ERP: order {}, tracking {}", row,
                    f.shown, Shown(values.Id), Shown(values.Trackingcode));
    // The outcome of the row before and the start of this one are on the
    // device before the tool may write it: a crash repeats at most this row,
    // and names it.
    bool doubt_untold = false;
    auto before_write = [&]() -> Status {
      // A row in doubt after a crash is named in the log: with a log that
      // cannot be written, its double would be named nowhere. It stays in
      // doubt, so that the pass that writes it names it then.
      if (!logger::LogWritable()) {
        doubt_untold = journal.State().InDoubt(row);
        return Error{"the log file cannot be written, where a row written twice would be named"};
      }
      journal.Started(row);
      if (Status flushed = journal.Flush(); !flushed.ok()) {
        return Error{
            fmt::format("cannot keep the import journal of {}: {}", f.shown, flushed.error())};
      }
      return Status::Ok();
    };
    // A hanging ERP must not hold the import in silence.
    runner::AnswerLimits limits{.slow_after = slow_after, .give_up_after = stuck_after};
    limits.on_slow = [&](std::chrono::milliseconds waited) {
      const std::string text = fmt::format(
          "the ERP has not answered row {} of {} (order {}, tracking {}) for {}; the row keeps "
          "waiting, and its ERP write tool is ended after {}",
          row, f.shown, Shown(values.Id), Shown(values.Trackingcode), runner::WaitText(waited),
          runner::WaitText(stuck_after));
      // Known to hang already: its outage was told.
      if (outage.since()) {
        log.Warn(text);
      } else {
        log.Error(text);
      }
    };
    const runner::RowResult result = tool.Run({.host = ti.db.Host,
                                               .database = ti.db.Name,
                                               .user = ti.db.User,
                                               .password = ti.db.Password,
                                               .user_key = ti.KUser,
                                               .order = values.Id,
                                               .date = values.Trackingdate,
                                               .tracking_code = values.Trackingcode,
                                               .shipping_info = values.Shippinginfo},
                                              row_name, before_write, std::move(limits));
    const bool answered =
        result.outcome == runner::Outcome::kWritten || result.outcome == runner::Outcome::kRefused;
    if (answered && outage.since()) outage.Reachable(files_waiting());
    switch (result.outcome) {
      case runner::Outcome::kWritten:
        ++pass->rows_written;
        journal.Written(row);
        break;
      case runner::Outcome::kRefused:
        f.refused.insert(row);
        journal.Refused(row);
        break;
      case runner::Outcome::kUnreachable:
        // Not the row's fault: it is neither refused nor in doubt, and the
        // file waits with it for the ERP.
        journal.NotWritten(row);
        (void)journal.Flush();
        pass->erp_unreachable = true;
        pass->erp_message = result.why;
        pass->retry_after = outage.Unreachable(result.why);
        return RowsEnd::kUnreachable;
      case runner::Outcome::kNoAnswer:
        TellFileProblem(log, InDoubtKey(f, row), InDoubtText(row, f.shown, values, result.why));
        (void)journal.Flush();
        pass->erp_unreachable = true;
        pass->erp_message = fmt::format("it gave no answer for row {} of {} (order {}) for {}", row,
                                        f.shown, Shown(values.Id), runner::WaitText(stuck_after));
        pass->retry_after = outage.Unreachable(pass->erp_message);
        return RowsEnd::kUnreachable;
      case runner::Outcome::kUnknown:
        // Started without an outcome in the journal: the next pass writes it
        // again once, naming it, as after a kill.
        TellFileProblem(log, InDoubtKey(f, row), InDoubtText(row, f.shown, values, result.why));
        (void)journal.Flush();
        return RowsEnd::kLeftClaimed;
      case runner::Outcome::kNotWritten:
        // The service tries again every minute: once is enough to tell.
        TellFileProblem(
            log, f.claim.id,
            fmt::format("row {} of {} (order {}, tracking {}) was not written into the ERP: {}; "
                        "the file stays and is imported by a later pass",
                        row, f.shown, Shown(values.Id), Shown(values.Trackingcode), result.why));
        if (!doubt_untold) journal.NotWritten(row);
        (void)journal.Flush();
        return RowsEnd::kLeftClaimed;
    }
    ++told.done;
    told.refused = f.refused.size();
    tell();
  }
  if (Status flushed = journal.Flush(); !flushed.ok()) {
    log.Error(
        fmt::format("cannot keep the import journal of {}: {}; the file is finished by a "
                    "later pass",
                    f.shown, flushed.error()));
    return RowsEnd::kLeftClaimed;
  }
  return RowsEnd::kDone;
}

}  // namespace importer
