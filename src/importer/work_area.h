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
//
// The file "finished" in the work area lists, one id a line, the claims whose
// files are archived, each on the device before the claim's journal and
// folder go: a claim's folder that a power loss brings back after that, with
// its file's second name, its journal or neither, is only removed. So the
// claims of a group go without a sync of each claim's folder. The list is
// emptied now and then, once the work area is on the device without them.

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/held_folder.h"
#include "util/clock.h"

namespace importer {

inline constexpr char kWorkAreaName[] = ".lumeport";
// Beside a claimed file: the header row it is read with, when it has none.
inline constexpr char kClaimHeaderName[] = "header";
// The journal's name in a claim's folder, and the name of its mark, which
// says that the journal was begun (journal.h).
inline constexpr char kJournalName[] = "journal";
inline constexpr char kJournalBegunName[] = "journal.begun";

struct Claim {
  std::string id;
  std::string name;                 // the file's name in the watched folder, as text
  std::filesystem::path file_name;  // its name as the system has it, the same in the claim
  // The claim's folder in the work area, held: the file, its journal and
  // what is written for it are reached through it only.
  std::shared_ptr<const platform::HeldFolder> folder;
  std::filesystem::path file;  // the claimed file's path, for messages
};

// The work area of one pass: the watched folder and the work area in it,
// each opened once and held, so that a work area renamed away and replaced
// by a link during the pass is not followed: every claim, journal, lock and
// record goes on in the folder that was checked.
class WorkArea {
 public:
  // The work area of the watched folder `watch`, created when missing; an
  // error when it is a link or junction, or others own it or may write it.
  // Claims are named from `clock`'s local time.
  static Result<WorkArea> Open(const std::filesystem::path& watch,
                               util::Clock clock = util::SystemNow);

  const platform::HeldFolder& folder() const { return *folder_; }
  const platform::HeldFolder& watched() const { return *watched_; }

  // The claims waiting in the work area, oldest first. Claims whose file is
  // gone (archived or set aside just before a crash, or a crash before the
  // file was moved in) are removed with their journals; so are claims listed
  // as finished and leftovers of writes under temporary names. Called with
  // the folder's lock held.
  Result<std::vector<Claim>> Claims();

  // Claims the file `file_name` of the watched folder (`name` as text).
  // `*in_use`: its writer still holds it; nothing happened.
  Result<Claim> Take(const std::filesystem::path& file_name, const std::string& name, bool* in_use);

  // A file of the watched folder to claim, and what became of it.
  struct Wanted {
    std::filesystem::path file_name;
    std::string name;
  };
  struct Taken {
    Result<Claim> claim = Error{"not claimed"};
    bool in_use = false;  // its writer still holds it; nothing happened
  };
  // Claims the files `wanted` together, in their order, as Take claims one,
  // with one sync of the work area for all their folders and one of the
  // watched folder for all their leaving it: a claim costs a file one sync
  // of its own folder. A file whose claim failed after it was moved stays
  // claimed (its error says why) and is finished by a later pass.
  std::vector<Taken> TakeAll(const std::vector<Wanted>& wanted);

  // Lists the claims `ids` as finished, with one write put on the device:
  // their files are archived, and their journals and folders may go without
  // a sync of their own.
  Status ListFinished(const std::vector<std::string>& ids);

  // The temporary name, in the claim's folder, of a file written for it.
  static std::filesystem::path TempName(std::string_view what);
  // Removes the claim's folder once its file has left it.
  void Release(const Claim& claim) const;

 private:
  WorkArea(std::unique_ptr<platform::HeldFolder> watched,
           std::unique_ptr<platform::HeldFolder> folder, util::Clock clock)
      : watched_(std::move(watched)), folder_(std::move(folder)), clock_(std::move(clock)) {}
  // A name for a new claim, after every one this work area gave and none
  // that is listed as finished (local time repeats an hour in autumn).
  Result<std::string> NewClaimId();
  // Reads the list of finished claims.
  Status ReadFinished();
  // Empties the list of finished claims of those whose folders are gone,
  // once the work area is on the device without them.
  void PruneFinished();
  std::unique_ptr<platform::HeldFolder> watched_;
  std::unique_ptr<platform::HeldFolder> folder_;
  util::Clock clock_;
  std::string last_id_;  // ids of this work area grow strictly
  std::set<std::string> finished_;  // what the list of finished claims says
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
