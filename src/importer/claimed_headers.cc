#include "importer/claimed_headers.h"

#include <fmt/format.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string_view>
#include <system_error>

#include "platform/durable_file.h"
#include "platform/files.h"

namespace importer {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr char kRecordName[] = "headers";
constexpr unsigned kRecordMode = 0600;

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

fs::path ClaimHeaderFile(const Claim& claim) { return claim.folder / kClaimHeaderName; }

}  // namespace

ClaimedHeaders::ClaimedHeaders(const fs::path& work_area, util::Clock clock)
    : file_(work_area / kRecordName), clock_(std::move(clock)) {}

std::optional<EarlierHeader> ClaimedHeaders::Find(const std::string& name) const {
  auto text = platform::ReadWholeFile(file_, platform::Links::kRefuse);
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
  if (std::ifstream in(file_, std::ios::binary); in) {
    found = true;
    std::string first_line;
    std::getline(in, first_line);
    first = ParseEntry(first_line);
    in.clear();
    in.seekg(-1, std::ios::end);
    char last = '\n';
    torn_end = in.get(last) && last != '\n';
  }
  // A first line that is no entry is dropped by the rewrite too.
  if (!found || (first && first->at >= dropped)) {
    std::ofstream out(file_, std::ios::binary | std::ios::app);
    // A line torn by a crash must not swallow this one.
    if (torn_end) out << '\n';
    out << line;
    out.flush();
    if (!out) return Error{fmt::format("cannot write {}", file_.string())};
    return Status::Ok();
  }
  auto text = platform::ReadWholeFile(file_, platform::Links::kRefuse);
  if (!text.ok()) return Error{text.error()};
  std::string kept;
  ForEachLine(text.value(), [&](std::string_view raw) {
    auto entry = ParseEntry(raw);
    if (entry && entry->at >= dropped) kept += raw;
  });
  kept += line;
  fs::path fresh = file_;
  fresh += ".new";
  if (Status written = platform::WriteWholeFile(fresh, kept, kRecordMode); !written.ok()) {
    return written;
  }
  return platform::RenameReplacing(fresh, file_);
}

std::optional<EarlierHeader> ClaimHeader(const Claim& claim) {
  auto text = platform::ReadWholeFile(ClaimHeaderFile(claim), platform::Links::kRefuse);
  if (!text.ok()) return std::nullopt;
  std::optional<EarlierHeader> found;
  ForEachLine(text.value(), [&](std::string_view line) {
    if (auto entry = ParseEntry(line)) found = EarlierHeader{std::move(entry->header), entry->at};
  });
  return found;
}

Status KeepClaimHeader(const Claim& claim, const EarlierHeader& header) {
  return platform::WriteNewFile(ClaimHeaderFile(claim),
                                EntryLine(header.claimed_at, nullptr, header.header));
}

}  // namespace importer
