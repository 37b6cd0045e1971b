#include "importer/work_area.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <system_error>

#include "importer/journal.h"
#include "platform/local_time.h"
#include "platform/path_text.h"
#include "platform/private_folder.h"
#include "platform/read_dir.h"
#include "util/clock.h"

namespace importer {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kIdSize = 24;  // 2026-12-17T065200.123456
constexpr std::string_view kJournalExtension = ".journal";
constexpr std::string_view kTempSuffix = ".new";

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

std::string ClaimIdNow() {
  const auto now = util::SystemNow();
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

bool ParseClaimName(const std::string& name, std::string* id, std::string* original) {
  if (name.size() <= kIdSize + 1 || name[kIdSize] != '-') return false;
  if (!IsClaimId(std::string_view(name).substr(0, kIdSize))) return false;
  if (id) *id = name.substr(0, kIdSize);
  if (original) *original = name.substr(kIdSize + 1);
  return true;
}

Result<WorkArea> WorkArea::Open(const fs::path& watch) {
  fs::path folder = watch / kWorkAreaName;
  if (Status made = platform::MakePrivateFolder(folder); !made.ok()) return Error{made.error()};
  return WorkArea(std::move(folder));
}

Result<std::vector<Claim>> WorkArea::Claims() const {
  auto listed = platform::ListDir(folder_);
  if (!listed.ok()) return Error{listed.error()};
  std::vector<Claim> claims;
  std::set<std::string> ids;
  std::vector<fs::path> journals;
  for (const auto& entry : listed.value()) {
    if (entry.is_dir) continue;
    Claim claim;
    if (ParseClaimName(entry.name, &claim.id, &claim.name)) {
      claim.file = folder_ / entry.native_name;
      claim.journal = JournalPath(folder_, claim.id);
      ids.insert(claim.id);
      claims.push_back(std::move(claim));
    } else if (entry.name.ends_with(kJournalExtension)) {
      journals.push_back(folder_ / entry.native_name);
    } else if (entry.name.ends_with(kTempSuffix)) {
      // Never renamed into place: whatever it held is also held elsewhere.
      std::error_code ec;
      fs::remove(folder_ / entry.native_name, ec);
    }
  }
  for (const fs::path& journal : journals) {
    const std::string id = platform::PathText(journal.stem());
    if (IsClaimId(id) && !ids.count(id)) {
      std::error_code ec;
      fs::remove(journal, ec);
    }
  }
  std::sort(claims.begin(), claims.end(),
            [](const Claim& a, const Claim& b) { return a.id < b.id; });
  return claims;
}

Result<Claim> WorkArea::Take(const fs::path& file, const fs::path& native_name,
                             const std::string& name, bool* in_use) {
  std::string id = ClaimIdNow();
  if (!last_id_.empty() && id <= last_id_) id = NextId(last_id_);
  for (int tries = 0;; ++tries) {
    Claim claim{.id = id, .name = name};
    claim.file = folder_ / platform::PathFromText(id + "-");
    claim.file += native_name;
    claim.journal = JournalPath(folder_, id);
    std::error_code ec;
    // A journal without its file is a claim that was archived a moment ago.
    const bool taken = fs::exists(claim.journal, ec);
    if (!taken) {
      Status moved = platform::MoveDurably(file, claim.file, in_use);
      if (moved.ok()) {
        last_id_ = id;
        return claim;
      }
      if (!fs::exists(claim.file, ec) || tries > 100) return Error{moved.error()};
    }
    id = NextId(id);
  }
}

fs::path WorkArea::TempFor(const Claim& claim, std::string_view what) const {
  return folder_ / platform::PathFromText(fmt::format("{}.{}{}", claim.id, what, kTempSuffix));
}

}  // namespace importer
