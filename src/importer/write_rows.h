#pragma once
// The rows of a claimed file into the ERP, one at a time, each one's start
// on the device before its tool may write it.

#include <cstddef>
#include <functional>

#include "config/config.h"
#include "importer/erp_outage.h"
#include "importer/file_import.h"
#include "importer/progress.h"
#include "logger/logger.h"
#include "runner/runner.h"

namespace importer {

struct PassResult;

enum class RowsEnd {
  kDone,         // every row has its outcome
  kStopped,      // a stop came first
  kLeftClaimed,  // a row's outcome is unknown or it could not start: a later pass goes on
  kUnreachable,  // the ERP cannot be reached (pass->erp_message says why); a later pass goes on
};

// `outage` hears of every row the ERP answered and of an ERP that cannot
// be reached; `files_waiting` counts the files that wait, for the end of
// an outage. `tool` writes the rows, in the process it keeps from the
// files before when it can.
RowsEnd WriteRows(FileImport& f, const config::Config& cfg, const logger::Logger& log,
                  const ProgressHook& progress, ErpOutage& outage, runner::Runner& tool,
                  const std::function<std::size_t()>& files_waiting, PassResult* pass);

}  // namespace importer
