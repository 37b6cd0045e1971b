#include "importer/write_rows.h"

#include <fmt/format.h>

#include <functional>

#include "importer/importer.h"
#include "importer/stop.h"
#include "runner/runner.h"

namespace importer {

RowsEnd WriteRows(FileImport& f, const config::Config& cfg, const logger::Logger& log,
                  const ProgressHook& progress, PassResult* pass) {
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

  // One tool for the rows of this file: the tool this program carries
  // writes them all in one process.
  runner::Runner tool = runner::New();
  for (std::size_t row = 1; row <= rows; ++row) {
    if (journal.State().Finished(row)) continue;
    if (StopRequested()) {
      (void)journal.Flush();
      return RowsEnd::kStopped;
    }
    const trackingInfo values = f.rows.Row(row - 1);
    if (journal.State().InDoubt(row)) {
      log.Error(fmt::format(
          "row {} of {} (order {}) was being written when the import stopped; it is written "
          "again: check the ERP for a double record of order {}",
          row, f.shown, values.Id, values.Id));
    }
    const std::string row_name =
        fmt::format("row {} of {} was not written into the ERP: order {}, tracking {}", row,
                    f.shown, values.Id, values.Trackingcode);
    // The outcome of the row before and the start of this one are on the
    // device before the tool may write it: a crash repeats at most this row,
    // and names it.
    auto before_write = [&]() -> Status {
      journal.Started(row);
      if (Status flushed = journal.Flush(); !flushed.ok()) {
        return Error{
            fmt::format("cannot keep the import journal of {}: {}", f.shown, flushed.error())};
      }
      return Status::Ok();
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
                                              row_name, before_write);
    switch (result.outcome) {
      case runner::Outcome::kWritten:
        ++pass->rows_written;
        journal.Written(row);
        break;
      case runner::Outcome::kRefused:
        f.refused.insert(row);
        journal.Refused(row);
        break;
      case runner::Outcome::kUnknown:
        // Started without an outcome in the journal: the next pass writes it
        // again once, naming it, as after a kill.
        log.Error(fmt::format(
            "row {} of {} (order {}, tracking {}) may have been written into the ERP: {}; it "
            "is written again by the next pass: check the ERP for a double record of order {}",
            row, f.shown, values.Id, values.Trackingcode, result.why, values.Id));
        (void)journal.Flush();
        return RowsEnd::kLeftClaimed;
      case runner::Outcome::kNotWritten:
        log.Error(fmt::format(
            "row {} of {} (order {}, tracking {}) was not written into the ERP: {}; the file "
            "stays and is imported by a later pass",
            row, f.shown, values.Id, values.Trackingcode, result.why));
        journal.NotWritten(row);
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
