#pragma once
// The end of a claimed file: its refused rows saved for a retry, the file
// archived, or the whole file set aside in "failed". Each move is on the
// device before the journal says so or goes: a power cut at any point leaves
// a state that the next pass finishes without losing or silently repeating
// a row.

#include <filesystem>

#include "importer/file_import.h"
#include "importer/imported_record.h"
#include "logger/logger.h"

namespace importer {

struct PassResult;

struct Destinations {
  std::filesystem::path archive;
  std::filesystem::path failed;
  const WorkArea* work_area = nullptr;
};

// Saves the refused rows of `f` (unless saved already) into
// "failed/<time of the claim>.refused-<name>", written under a temporary name and
// renamed, so that it exists once or not at all. False when it could not:
// the claim and its journal stay for a later pass.
bool SaveRefusedRows(FileImport& f, char separator, const Destinations& to,
                     const logger::Logger& log, PassResult* pass);

// Moves the claimed file into the archive as "<time stamp>-<name>", records
// its content and removes its journal. False when it stays claimed.
bool ArchiveClaim(FileImport& f, const Destinations& to, ImportedRecord& record,
                  const logger::Logger& log, PassResult* pass);

// Moves the claimed file into "failed" as "<time stamp>-<name>" and removes
// its claim, then logs the Error `why` with where the file went; when it
// cannot, it stays claimed and the Error says why.
void SetAside(const Claim& claim, const std::string& shown, const std::string& why,
              const Destinations& to, const logger::Logger& log);

// The time stamp of archive names: 2023-07-11T143005.
std::string TimeStamp();

}  // namespace importer
