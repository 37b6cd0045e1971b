#pragma once
// The work area: the hidden folder ".lumeport" inside the watched folder,
// which only this program writes. A pass claims an import file by moving it
// there (an atomic rename on the same volume) before it reads it, so the
// name in the watched folder is free again at once, and a file that its
// writer still holds (Windows) stays where it is until a later pass. The
// claimed file, its journal and the folder lock live there together, so any
// installation watching the folder sees the same state.
//
// A claim is a folder named by its claim id, the local time of the claim to
// the microsecond ("2026-12-17T065200.123456": claims sort in the order they
// were made), that holds the file under its own name, its "journal", the
// journal's mark "journal.begun", the "header" it is read with when it has
// none (claimed_headers.h) and the files written for it under temporary
// names. The file keeps its name whole, however long.

#include <filesystem>
#include <string>
#include <vector>

#include "base/result.h"
#include "util/clock.h"

namespace importer {

inline constexpr char kWorkAreaName[] = ".lumeport";
// Beside a claimed file: the header row it is read with, when it has none.
inline constexpr char kClaimHeaderName[] = "header";

struct Claim {
  std::string id;
  std::string name;                     // the file's name in the watched folder, as text
  std::filesystem::path folder;         // the claim's folder in the work area
  std::filesystem::path file;           // the claimed file in it
  std::filesystem::path journal;        // its journal, beside it
  std::filesystem::path journal_begun;  // says that its journal was begun
};

class WorkArea {
 public:
  // The work area of the watched folder `watch`, created when missing; an
  // error when it is a link or junction, or others own it or may write it.
  // Claims are named from `clock`'s local time.
  static Result<WorkArea> Open(const std::filesystem::path& watch,
                               util::Clock clock = util::SystemNow);

  const std::filesystem::path& folder() const { return folder_; }

  // The claims waiting in the work area, oldest first. Claims whose file is
  // gone (archived or set aside just before a crash, or a crash before the
  // file was moved in) are removed with their journals; so are leftovers of
  // writes under temporary names.
  Result<std::vector<Claim>> Claims() const;

  // Claims `file` (named `name` in the watched folder). `*in_use`: its
  // writer still holds it; nothing happened.
  Result<Claim> Take(const std::filesystem::path& file, const std::filesystem::path& native_name,
                     const std::string& name, bool* in_use);

  // The temporary name for a file written for `claim`.
  static std::filesystem::path TempFor(const Claim& claim, std::string_view what);
  // Removes the claim's folder once its file has left it.
  static void Release(const Claim& claim);

 private:
  WorkArea(std::filesystem::path folder, util::Clock clock)
      : folder_(std::move(folder)), clock_(std::move(clock)) {}
  std::filesystem::path folder_;
  util::Clock clock_;
  std::string last_id_;  // ids of this work area grow strictly
};

// The local day on which `claim` was made, as a shipping date: "02.01.2027".
// The day of the claim, not of the attempt: a row waiting for the ERP across
// midnight keeps the day its file came in.
std::string ClaimDate(const Claim& claim);

// How many files wait in the watched folder `watch` for a pass: import
// files lying there and claims in its work area, which a pass is to finish.
// A look only: nothing is created or checked.
std::size_t FilesWaiting(const std::filesystem::path& watch);

// The files claimed in the work area of `watch` and not finished yet. A look
// only, like FilesWaiting.
std::vector<std::filesystem::path> ClaimedFiles(const std::filesystem::path& watch);

}  // namespace importer
