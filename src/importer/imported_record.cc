#include "importer/imported_record.h"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <cstring>
#include <map>
#include <mutex>
#include <string_view>
#include <system_error>
#include <unordered_map>

#include "platform/durable_file.h"
#include "platform/files.h"
#include "platform/private_folder.h"
#include "util/clock.h"

namespace importer {
namespace {

namespace fs = std::filesystem;

struct Entry {
  long long seconds = 0;
  std::string_view hash;
  std::string_view name;
};

std::optional<Entry> ParseLine(std::string_view line) {
  auto blank = line.find(' ');
  if (blank == std::string_view::npos) return std::nullopt;
  Entry entry;
  auto [end, ec] = std::from_chars(line.data(), line.data() + blank, entry.seconds);
  if (ec != std::errc() || end != line.data() + blank) return std::nullopt;
  line.remove_prefix(blank + 1);
  blank = line.find(' ');
  if (blank == std::string_view::npos) return std::nullopt;
  entry.hash = line.substr(0, blank);
  entry.name = line.substr(blank + 1);
  return entry;
}

long long NowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(util::SystemNow().time_since_epoch())
      .count();
}

constexpr char kFileName[] = "imported";
constexpr char kFreshName[] = "imported.new";

long long OldestKept(long long now) { return now - std::chrono::seconds(kImportedKept).count(); }

// The latest entry of each content, as the file last read or written by
// this process holds it.
struct Index {
  struct Latest {
    long long seconds = 0;
    std::string name;
  };
  std::unordered_map<std::string, Latest> by_hash;
  std::optional<long long> first_seconds;  // the oldest line's, for pruning
  bool torn = false;                       // the last line has no end
  // The file as this process last saw it: a file not the same is read again.
  std::optional<platform::FileIdentity> seen;
  // Lines added since the last Flush: in the index, not yet in the file.
  std::string pending;

  // Forgets what the file held; the pending lines stay.
  void Clear() {
    by_hash.clear();
    first_seconds.reset();
    torn = false;
    seen.reset();
  }
  void Take(const Entry& e) {
    if (!first_seconds) first_seconds = e.seconds;
    Latest& latest = by_hash[std::string(e.hash)];
    latest.seconds = e.seconds;
    latest.name = std::string(e.name);
  }
};

std::mutex records_mu;  // guards everything below
std::map<fs::path, Index> records;
ImportedRecordWork work;

bool SameState(const platform::FileIdentity& a, const platform::FileIdentity& b) {
  return a.SameFile(b) && a.size == b.size && a.modified_ns == b.modified_ns;
}

// Calls `each` for every whole line of `text`; true when the last one ends.
// Lines of a record file count as read; the pending ones, held in memory,
// do not.
template <typename Each>
bool ForEachLine(std::string_view text, const Each& each, bool from_file = true) {
  while (!text.empty()) {
    auto end = text.find('\n');
    if (end == std::string_view::npos) return false;  // torn by a crash
    if (from_file) ++work.lines_read;
    each(text.substr(0, end + 1), ParseLine(text.substr(0, end)));
    text.remove_prefix(end + 1);
  }
  return true;
}

// What the file holds, with the pending lines on top.
void Load(Index& index, std::string_view text) {
  index.Clear();
  auto take = [&](std::string_view, const std::optional<Entry>& e) {
    if (e) index.Take(*e);
  };
  index.torn = !ForEachLine(text, take);
  ForEachLine(index.pending, take, /*from_file=*/false);
}

// The index of the record in `folder`, read again unless the file is as
// this process left it.
Index& Current(const platform::HeldFolder& folder) {
  Index& index = records[folder.path()];
  auto now = folder.IdentityOf(kFileName);
  if (!now.ok()) {
    Load(index, "");  // no record yet
    return index;
  }
  if (index.seen && SameState(*index.seen, now.value())) return index;
  auto text = folder.ReadWhole(kFileName);
  if (!text.ok()) {
    Load(index, "");
    return index;
  }
  Load(index, text.value());
  index.seen = now.value();
  return index;
}

void Seen(Index& index, const platform::HeldFolder& folder) {
  auto now = folder.IdentityOf(kFileName);
  if (now.ok()) {
    index.seen = now.value();
  } else {
    index.seen.reset();
  }
}

}  // namespace

ImportedRecordWork ImportedRecordWorkSoFar() {
  std::lock_guard lock(records_mu);
  return work;
}

std::optional<std::string> ImportedRecord::Find(const std::string& hash) const {
  std::lock_guard lock(records_mu);
  const Index& index = Current(folder_);
  auto it = index.by_hash.find(hash);
  if (it == index.by_hash.end() || it->second.seconds < OldestKept(NowSeconds())) {
    return std::nullopt;
  }
  return it->second.name;
}

Status ImportedRecord::Add(const std::string& hash, const std::string& archived_name) {
  std::lock_guard lock(records_mu);
  const long long now = NowSeconds();
  const std::string line = fmt::format("{} {} {}\n", now, hash, archived_name);
  Index& index = Current(folder_);
  const long long prune_before =
      OldestKept(now) - std::chrono::seconds(kImportedPruneAfter).count();
  const bool due = index.first_seconds && *index.first_seconds < prune_before;
  if (!due && !index.torn) {
    index.Take(*ParseLine(std::string_view(line).substr(0, line.size() - 1)));
    index.pending += line;
    return Status::Ok();
  }
  // Pruned from the file itself, which holds every line, not only the latest.
  std::string kept;
  if (auto text = folder_.ReadWhole(kFileName); text.ok()) {
    const long long oldest = OldestKept(now);
    ForEachLine(text.value(), [&](std::string_view raw, const std::optional<Entry>& e) {
      if (e && e->seconds >= oldest) kept += raw;
    });
  }
  kept += index.pending;
  kept += line;
  (void)folder_.Remove(kFreshName);
  index.seen.reset();
  if (Status written = folder_.WriteNew(kFreshName, kept); !written.ok()) return written;
  if (Status replaced = folder_.Replace(kFreshName, kFileName); !replaced.ok()) return replaced;
  ++work.files_written;
  index.pending.clear();
  Load(index, kept);
  Seen(index, folder_);
  return Status::Ok();
}

Status ImportedRecord::Flush() {
  std::lock_guard lock(records_mu);
  Index& index = records[folder_.path()];
  if (index.pending.empty()) return Status::Ok();
  // Unless another process wrote meanwhile, the file is what the index says
  // once the lines are appended.
  auto before = folder_.IdentityOf(kFileName);
  const bool as_seen = index.seen && before.ok() && SameState(*index.seen, before.value());
  auto file = folder_.OpenAppend(kFileName);
  if (!file.ok()) return Error{file.error()};
  Status appended = file.value()->Append(index.pending);
  file.value().reset();
  if (appended.ok()) {
    index.pending.clear();
    if (as_seen) {
      Seen(index, folder_);
    } else {
      index.seen.reset();
    }
  } else {
    // Read again: the lines may be there in part. They stay pending, and the
    // next Flush appends them again: a line twice says nothing new.
    index.seen.reset();
  }
  return appended;
}

}  // namespace importer
