#include "importer/claimed_headers.h"

#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string_view>
#include <system_error>

namespace importer {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr char kRecordName[] = "headers";
constexpr char kFreshName[] = "headers.new";

std::int64_t Seconds(util::TimePoint t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

struct Entry {
  std::int64_t at = 0;
  std::string name;
  csv::CsvRecord header;
};

// An entry of the record, or of a claim's header (without a name); nothing
// for a line torn by a crash or written by someone else.
std::optional<Entry> ParseEntry(std::string_view line) {
  json parsed = json::parse(line, nullptr, /*allow_exceptions=*/false);
  if (!parsed.is_object()) return std::nullopt;
  auto at = parsed.find("at");
  auto header = parsed.find("header");
  if (at == parsed.end() || !at->is_number_integer() || header == parsed.end() ||
      !header->is_array() || header->empty()) {
    return std::nullopt;
  }
  Entry entry;
  entry.at = at->get<std::int64_t>();
  for (const json& cell : *header) {
    if (!cell.is_string()) return std::nullopt;
    entry.header.push_back(cell.get<std::string>());
  }
  if (auto name = parsed.find("name"); name != parsed.end()) {
    if (!name->is_string()) return std::nullopt;
    entry.name = name->get<std::string>();
  }
  return entry;
}

// One line of JSON. Names and cells that are not UTF-8 have their bad bytes
// replaced: such a name then finds nothing, which only loses the
// continuation of that station's file.
std::string EntryLine(std::int64_t at, const std::string* name, const csv::CsvRecord& header) {
  json entry = {{"at", at}};
  if (name) entry["name"] = *name;
  entry["header"] = header;
  return entry.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

// Calls `each` with every whole line of `text`.
template <typename Each>
void ForEachLine(std::string_view text, Each each) {
  while (!text.empty()) {
    const auto end = text.find('\n');
    if (end == std::string_view::npos) break;  // torn by a crash
    each(text.substr(0, end + 1));
    text.remove_prefix(end + 1);
  }
}

// The first line of `file` (up to a length no header line reaches), and
// whether its last byte is no line feed (a line torn by a crash).
struct Ends {
  std::string first_line;
  bool torn_end = false;
};
Result<Ends> EndsOf(platform::HeldFile& file) {
  auto identity = file.Identity();
  if (!identity.ok()) return Error{identity.error()};
  Ends ends;
  std::string head(std::min<std::uint64_t>(identity->size, 64 * 1024), '\0');
  auto got = file.ReadAt(0, head.data(), head.size());
  if (!got.ok()) return Error{got.error()};
  head.resize(*got);
  ends.first_line = head.substr(0, head.find('\n'));
  if (identity->size > 0) {
    char last = '\n';
    auto one = file.ReadAt(identity->size - 1, &last, 1);
    if (!one.ok()) return Error{one.error()};
    ends.torn_end = *one == 1 && last != '\n';
  }
  return ends;
}

}  // namespace

ClaimedHeaders::ClaimedHeaders(const platform::HeldFolder& work_area, util::Clock clock)
    : folder_(work_area), clock_(std::move(clock)) {}

std::optional<EarlierHeader> ClaimedHeaders::Find(const std::string& name) const {
  auto text = folder_.ReadWhole(kRecordName);
  if (!text.ok()) return std::nullopt;
  const std::int64_t oldest = Seconds(clock_()) - std::chrono::seconds(kHeaderServes).count();
  std::optional<EarlierHeader> found;
  ForEachLine(text.value(), [&](std::string_view line) {
    auto entry = ParseEntry(line);
    if (entry && entry->name == name && entry->at >= oldest) {
      found = EarlierHeader{std::move(entry->header), entry->at};
    }
  });
  return found;
}

Status ClaimedHeaders::Remember(const std::string& name, const csv::CsvRecord& header) {
  const std::int64_t now = Seconds(clock_());
  const std::string line = EntryLine(now, &name, header);
  const std::int64_t dropped = now - 2 * std::chrono::seconds(kHeaderServes).count();
  // Most files only append a line, whatever the record's size: only its
  // first line and its last byte are looked at. It is written anew once its
  // oldest entry serves no file any more, a day after it stopped serving.
  bool found = false, torn_end = false;
  std::optional<Entry> first;
  if (auto opened = folder_.OpenFile(kRecordName); opened.ok()) {
    auto ends = EndsOf(*opened.value());
    if (!ends.ok()) return Error{ends.error()};
    found = true;
    first = ParseEntry(ends->first_line);
    torn_end = ends->torn_end;
  }
  // A first line that is no entry is dropped by the rewrite too.
  if (!found || (first && first->at >= dropped)) {
    // A line torn by a crash must not swallow this one.
    return folder_.AppendUnsynced(kRecordName, torn_end ? "\n" + line : line);
  }
  auto text = folder_.ReadWhole(kRecordName);
  if (!text.ok()) return Error{text.error()};
  std::string kept;
  ForEachLine(text.value(), [&](std::string_view raw) {
    auto entry = ParseEntry(raw);
    if (entry && entry->at >= dropped) kept += raw;
  });
  kept += line;
  (void)folder_.Remove(kFreshName);
  if (Status written = folder_.WriteNew(kFreshName, kept); !written.ok()) return written;
  return folder_.Replace(kFreshName, kRecordName);
}

std::optional<EarlierHeader> ClaimHeader(const Claim& claim) {
  auto text = claim.folder->ReadWhole(kClaimHeaderName);
  if (!text.ok()) return std::nullopt;
  std::optional<EarlierHeader> found;
  ForEachLine(text.value(), [&](std::string_view line) {
    if (auto entry = ParseEntry(line)) found = EarlierHeader{std::move(entry->header), entry->at};
  });
  return found;
}

Status KeepClaimHeader(const Claim& claim, const EarlierHeader& header) {
  return claim.folder->WriteNew(kClaimHeaderName,
                                EntryLine(header.claimed_at, nullptr, header.header));
}

}  // namespace importer
