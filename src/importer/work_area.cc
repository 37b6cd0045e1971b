#include "importer/work_area.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <set>
#include <system_error>

#include "importer/import_file_name.h"
#include "platform/local_time.h"
#include "platform/path_text.h"
#include "platform/read_dir.h"
#include "util/clock.h"

namespace importer {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kIdSize = 24;  // 2026-12-17T065200.123456
constexpr std::string_view kTempSuffix = ".new";
constexpr char kFinishedName[] = "finished";
// The list of finished claims is emptied once it names this many: a look
// for each one's folder and three syncs, about once a day at a station that
// writes a file per parcel.
constexpr std::size_t kFinishedPrunedAt = 1000;

bool IsClaimId(std::string_view id) {
  if (id.size() != kIdSize) return false;
  for (std::size_t i = 0; i < id.size(); ++i) {
    const char c = id[i];
    const bool digit = c >= '0' && c <= '9';
    switch (i) {
      case 4:
      case 7:
        if (c != '-') return false;
        break;
      case 10:
        if (c != 'T') return false;
        break;
      case 17:
        if (c != '.') return false;
        break;
      default:
        if (!digit) return false;
    }
  }
  return true;
}

std::string ClaimIdAt(util::TimePoint now) {
  auto t = platform::ToLocalTime(now);
  const auto micros =
      std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count() %
      1000000;
  return fmt::format("{:04}-{:02}-{:02}T{:02}{:02}{:02}.{:06}", t.year, t.month, t.day, t.hour,
                     t.minute, t.second, micros);
}

// The id after `id` in sort order: the next microsecond.
std::string NextId(std::string id) {
  for (std::size_t i = id.size(); i-- > 18;) {
    if (id[i] != '9') {
      ++id[i];
      return id;
    }
    id[i] = '0';
  }
  return id;  // 999999 became 000000: the caller's check of the name finds it taken
}

}  // namespace

Result<WorkArea> WorkArea::Open(const fs::path& watch, util::Clock clock) {
  // The watched folder as configured, wherever it leads; the work area in
  // it never through a link.
  auto watched = platform::HeldFolder::Open(watch, platform::Links::kFollow);
  if (!watched.ok()) return Error{watched.error()};
  auto folder = watched.value()->MakePrivate(kWorkAreaName);
  if (!folder.ok()) return Error{folder.error()};
  WorkArea area(std::move(watched).value(), std::move(folder).value(), std::move(clock));
  if (Status read = area.ReadFinished(); !read.ok()) return Error{read.error()};
  return area;
}

Status WorkArea::ReadFinished() {
  finished_.clear();
  if (!folder_->Exists(kFinishedName)) return Status::Ok();
  auto listed = folder_->ReadWhole(kFinishedName);
  if (!listed.ok()) return Error{listed.error()};
  // Whole lines only: a cut may have torn the last one.
  std::string_view text = listed.value();
  for (std::size_t end; (end = text.find('\n')) != std::string_view::npos;
       text.remove_prefix(end + 1)) {
    if (IsClaimId(text.substr(0, end))) finished_.emplace(text.substr(0, end));
  }
  return Status::Ok();
}

namespace {

bool IsStateName(const std::string& name) {
  return name == kJournalName || name == kJournalBegunName || name == kClaimHeaderName ||
         name.ends_with(kTempSuffix);
}

// Removes the leftovers in a claim's folder and the folder.
void RemoveClaimFolder(const platform::HeldFolder& area, const platform::HeldFolder& claim,
                       const fs::path& claim_name) {
  for (const char* name :
       {"journal", "journal.begun", kClaimHeaderName, "journal.new", "refused.new"}) {
    (void)claim.Remove(name);
  }
  (void)area.RemoveFolder(claim_name);
}

}  // namespace

Result<std::vector<Claim>> WorkArea::Claims() {
  // Read again under the folder's lock: another installation's pass may
  // have added to it since the work area was opened.
  if (Status read = ReadFinished(); !read.ok()) return Error{read.error()};
  auto listed = folder_->List();
  if (!listed.ok()) return Error{listed.error()};
  std::vector<Claim> claims;
  for (const auto& entry : listed.value()) {
    if (!entry.is_dir || !IsClaimId(entry.name)) continue;
    auto opened = folder_->OpenFolder(entry.native_name);
    if (!opened.ok()) return Error{opened.error()};
    std::shared_ptr<const platform::HeldFolder> held = std::move(opened).value();
    auto inside = held->List();
    if (!inside.ok()) return Error{inside.error()};
    if (finished_.count(entry.name)) {
      // Its file is archived: what a power loss left of it goes, a second
      // name of the archived file too.
      for (const auto& item : inside.value()) {
        if (!item.is_dir) (void)held->Remove(item.native_name);
      }
      (void)folder_->RemoveFolder(entry.native_name);
      continue;
    }
    std::optional<Claim> found;
    for (const auto& item : inside.value()) {
      if (item.is_dir) continue;
      if (IsStateName(item.name)) {
        // Never renamed into place: whatever it held is also held elsewhere.
        if (item.name.ends_with(kTempSuffix)) (void)held->Remove(item.native_name);
        continue;
      }
      if (!found) {
        found = Claim{.id = entry.name,
                      .name = item.name,
                      .file_name = item.native_name,
                      .folder = held,
                      .file = held->PathOf(item.native_name)};
      }
    }
    if (found) {
      claims.push_back(std::move(*found));
    } else {
      RemoveClaimFolder(*folder_, *held, entry.native_name);
    }
  }
  if (finished_.size() >= kFinishedPrunedAt) PruneFinished();
  return claims;
}

Status WorkArea::ListFinished(const std::vector<std::string>& ids) {
  // Each write begins a line of its own: a line torn by a cut must not
  // swallow the first id of the next.
  std::string text = "\n";
  for (const std::string& id : ids) text += id + "\n";
  auto file = folder_->OpenAppend(kFinishedName);
  if (!file.ok()) return Error{file.error()};
  if (Status appended = file.value()->Append(text); !appended.ok()) return appended;
  finished_.insert(ids.begin(), ids.end());
  return Status::Ok();
}

void WorkArea::PruneFinished() {
  // The removals of the listed claims' folders on the device first: one
  // that a cut brought back later would otherwise be imported again.
  if (!folder_->Sync().ok()) return;
  std::set<std::string> kept;
  std::string text;
  for (const std::string& id : finished_) {
    if (!folder_->Exists(platform::PathFromText(id))) continue;
    kept.insert(id);
    text += id + "\n";
  }
  const fs::path fresh = std::string(kFinishedName) + std::string(kTempSuffix);
  (void)folder_->Remove(fresh);
  if (!folder_->WriteNew(fresh, text).ok() || !folder_->Replace(fresh, kFinishedName).ok()) {
    (void)folder_->Remove(fresh);
    return;
  }
  finished_ = std::move(kept);
}

Result<std::string> WorkArea::NewClaimId() {
  std::string id = ClaimIdAt(clock_());
  if (!last_id_.empty() && id <= last_id_) id = NextId(last_id_);
  for (int tries = 0; folder_->Exists(platform::PathFromText(id)) || finished_.count(id);
       ++tries) {
    if (tries > 1000) return Error{"no free claim name in " + platform::PathText(folder_->path())};
    id = NextId(id);
  }
  last_id_ = id;
  return id;
}

Result<Claim> WorkArea::Take(const fs::path& file_name, const std::string& name, bool* in_use) {
  std::vector<Taken> taken = TakeAll({{.file_name = file_name, .name = name}});
  *in_use = taken[0].in_use;
  return std::move(taken[0].claim);
}

std::vector<WorkArea::Taken> WorkArea::TakeAll(const std::vector<Wanted>& wanted) {
  std::vector<Taken> taken(wanted.size());
  struct Made {
    std::string id;
    std::shared_ptr<const platform::HeldFolder> folder;
  };
  std::vector<std::optional<Made>> made(wanted.size());
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    auto id = NewClaimId();
    if (!id.ok()) {
      taken[i].claim = Error{id.error()};
      continue;
    }
    auto folder = folder_->MakePrivate(platform::PathFromText(id.value()),
                                       platform::OnDevice::kWithNextSync);
    if (!folder.ok()) {
      taken[i].claim = Error{folder.error()};
      continue;
    }
    // The journal, empty: its name goes onto the device with the file's,
    // by the one sync of the claim's folder below, instead of a sync of its
    // own before the first row. Without it, the first row makes it.
    (void)folder.value()->CreateEmpty(kJournalName);
    made[i] = Made{.id = id.value(), .folder = std::move(folder).value()};
  }
  auto drop = [&](std::size_t i, const std::string& why) {
    RemoveClaimFolder(*folder_, *made[i]->folder, platform::PathFromText(made[i]->id));
    made[i].reset();
    taken[i].claim = Error{why};
  };
  // The claims' folders are in the work area on the device before a file
  // goes into one: a power loss must not take a folder with its file.
  if (Status synced = folder_->Sync(); !synced.ok()) {
    for (std::size_t i = 0; i < wanted.size(); ++i) {
      if (made[i]) drop(i, synced.error());
    }
    return taken;
  }
  std::vector<std::size_t> moved;
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    if (!made[i]) continue;
    Status move = watched_->MoveTo(wanted[i].file_name, *made[i]->folder, wanted[i].file_name,
                                   &taken[i].in_use, platform::OnDevice::kWithNextSync);
    if (!move.ok()) {
      drop(i, move.error());
      continue;
    }
    moved.push_back(i);
  }
  // Each file in its claim on the device before its old name leaves the
  // watched folder there: with only the old folder on the device, a power
  // cut could lose the file from both. A failure leaves the file claimed,
  // for a later pass.
  std::vector<std::size_t> kept;
  for (std::size_t i : moved) {
    if (Status synced = made[i]->folder->Sync(); !synced.ok()) {
      taken[i].claim = Error{synced.error()};
      continue;
    }
    kept.push_back(i);
  }
  if (kept.empty()) return taken;
  if (Status synced = watched_->Sync(); !synced.ok()) {
    for (std::size_t i : kept) taken[i].claim = Error{synced.error()};
    return taken;
  }
  for (std::size_t i : kept) {
    const fs::path& file_name = wanted[i].file_name;
    // Before it is read: its writer must not reach it again by its path. A
    // failure leaves the file claimed all the same (the read is bounded by
    // the open file, not by what its writer does).
    (void)made[i]->folder->TakeOver(file_name);
    taken[i].claim = Claim{.id = made[i]->id,
                           .name = wanted[i].name,
                           .file_name = file_name,
                           .folder = made[i]->folder,
                           .file = made[i]->folder->PathOf(file_name)};
  }
  return taken;
}

fs::path WorkArea::TempName(std::string_view what) {
  return platform::PathFromText(fmt::format("{}{}", what, kTempSuffix));
}

void WorkArea::Release(const Claim& claim) const {
  RemoveClaimFolder(*folder_, *claim.folder, platform::PathFromText(claim.id));
}

std::string ClaimDate(const Claim& claim) {
  // The id begins with the claim's local date: 2027-01-02T...
  const std::string_view id = claim.id;
  if (id.size() < 10) return "";
  return fmt::format("{}.{}.{}", id.substr(8, 2), id.substr(5, 2), id.substr(0, 4));
}

std::size_t FilesWaiting(const fs::path& watch) {
  std::size_t waiting = 0;
  for (const platform::DirEntry& entry : platform::ReadDir(watch)) {
    if (!entry.is_dir && IsImportFileName(entry.name)) ++waiting;
  }
  for (const platform::DirEntry& claim : platform::ReadDir(watch / kWorkAreaName)) {
    if (IsClaimId(claim.name)) ++waiting;
  }
  return waiting;
}

std::vector<fs::path> ClaimedFiles(const fs::path& watch) {
  std::vector<fs::path> files;
  for (const platform::DirEntry& claim : platform::ReadDir(watch / kWorkAreaName)) {
    if (!claim.is_dir || !IsClaimId(claim.name)) continue;
    const fs::path folder = watch / kWorkAreaName / claim.native_name;
    for (const platform::DirEntry& entry : platform::ReadDir(folder)) {
      if (entry.is_dir || IsStateName(entry.name)) continue;
      files.push_back(folder / entry.native_name);
    }
  }
  return files;
}

}  // namespace importer
