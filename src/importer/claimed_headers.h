#pragma once
// The header rows of the import files claimed lately, by the files' names.
// A packing station that appends a row per parcel to its day's file makes a
// new file without a header row each time a pass has claimed the one before;
// such a file (no column it has matches a name, and it has as many fields as
// the header) is read with the header of the file of that name claimed in the
// last 24 hours (read_rows.h).
//
// The record is the file "headers" in the work area, one JSON object a line,
// appended for each file read with a header row, oldest first:
//   {"at":<seconds since 1970>,"name":"tag.csv","header":["Order","Tracking"]}
// Losing it loses nothing but the continuation of a station's file, which is
// then set aside, so it is written without syncs. The header that a claim was
// read with is kept beside the claimed file instead, on the device ("header",
// work_area.h), so that the claim is read the same way after a restart,
// however late.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/result.h"
#include "csv/csv_reader.h"
#include "importer/work_area.h"
#include "platform/held_folder.h"
#include "util/clock.h"

namespace importer {

// How long a header serves the files of its name.
inline constexpr std::chrono::hours kHeaderServes{24};

// A header row of a file claimed before, for a file of the same name without one.
struct EarlierHeader {
  csv::CsvRecord header;
  std::int64_t claimed_at = 0;  // seconds since 1970
};

class ClaimedHeaders {
 public:
  // The record in the work area `work_area`, which must outlive it.
  explicit ClaimedHeaders(const platform::HeldFolder& work_area,
                          util::Clock clock = util::SystemNow);

  // The latest header of a file named `name` claimed within kHeaderServes.
  std::optional<EarlierHeader> Find(const std::string& name) const;

  // Records that a file named `name` was claimed and read with `header`.
  // Entries older than twice kHeaderServes are dropped now and then, by
  // writing the record anew.
  Status Remember(const std::string& name, const csv::CsvRecord& header);

 private:
  const platform::HeldFolder& folder_;
  util::Clock clock_;
};

// The header kept for `claim` by KeepClaimHeader; none for a file read with
// its own header row.
std::optional<EarlierHeader> ClaimHeader(const Claim& claim);

// Keeps `header` beside the claimed file, on the device.
Status KeepClaimHeader(const Claim& claim, const EarlierHeader& header);

}  // namespace importer
