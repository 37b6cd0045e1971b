#pragma once
// The end of a claimed file: its refused rows saved for a retry, the file
// archived, or the whole file set aside in "failed". Each move is on the
// device before the journal says so or goes: a power cut at any point leaves
// a state that the next pass finishes without losing or silently repeating
// a row.

#include <filesystem>
#include <memory>
#include <vector>

#include "importer/file_import.h"
#include "importer/imported_record.h"
#include "logger/logger.h"

namespace importer {

struct PassResult;

struct Destinations {
  std::filesystem::path archive;
  std::filesystem::path failed;
  WorkArea* work_area = nullptr;
};

// Saves the refused rows of `f` (unless saved already) into
// "failed/<time of the claim>.refused-<name>", written under a temporary name and
// renamed, so that it exists once or not at all. False when it could not:
// the claim and its journal stay for a later pass.
bool SaveRefusedRows(FileImport& f, char separator, const Destinations& to,
                     const logger::Logger& log, PassResult* pass);

// The files of a group moved into the archive whose moves are not yet on
// the device: their journals and claims stay until FinishArchived has put
// the moves there, with one sync of the archive for the whole group.
struct ArchivedGroup {
  std::shared_ptr<const platform::HeldFolder> archive;  // held from the group's first move on
  std::vector<FileImport> files;
};

// Moves the claimed file into the archive as "<time stamp>-<name>" and
// records its content; its journal goes with `group`'s FinishArchived.
// False when it stays claimed.
bool ArchiveClaim(FileImport& f, const Destinations& to, ImportedRecord& record,
                  const logger::Logger& log, PassResult* pass, ArchivedGroup* group);

// Puts the archive moves of `group` on the device, the archive first and
// then the list of finished claims (work_area.h), or each claim's folder
// that a file left when the list cannot be written, and only then removes
// their journals and claims. A journal whose move is not known to be on the
// device stays, so that a file a power loss brings back into its claim is
// finished without writing a row again; the next pass removes a claim
// whose file is gone.
void FinishArchived(ArchivedGroup* group, const Destinations& to, const logger::Logger& log);

// Moves the claimed file into "failed" as "<time stamp>-<name>" and removes
// its claim, then logs the Error `why` with where the file went; when it
// cannot, it stays claimed and the Error says why.
void SetAside(const Claim& claim, const std::string& shown, const std::string& why,
              const Destinations& to, const logger::Logger& log);

// The time stamp of archive names: 2023-07-11T143005.
std::string TimeStamp();

}  // namespace importer
