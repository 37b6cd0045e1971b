#pragma once
// The rows of a claimed file into the ERP, one at a time, each one's start
// on the device before its tool may write it.

#include "config/config.h"
#include "importer/file_import.h"
#include "importer/progress.h"
#include "logger/logger.h"

namespace importer {

struct PassResult;

enum class RowsEnd {
  kDone,         // every row has its outcome
  kStopped,      // a stop came first
  kLeftClaimed,  // a row's outcome is unknown or it could not start: a later pass goes on
};

RowsEnd WriteRows(FileImport& f, const config::Config& cfg, const logger::Logger& log,
                  const ProgressHook& progress, PassResult* pass);

}  // namespace importer
