#include "importer/imported_record.h"

#include <fmt/format.h>

#include <charconv>
#include <string_view>
#include <system_error>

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

}  // namespace

ImportedRecord::ImportedRecord(fs::path work_area) : file_(std::move(work_area) / "imported") {}

std::optional<std::string> ImportedRecord::Find(const std::string& hash) const {
  auto text = platform::ReadWholeFile(file_, platform::Links::kRefuse);
  if (!text.ok()) return std::nullopt;
  const long long oldest = NowSeconds() - std::chrono::seconds(kImportedKept).count();
  std::optional<std::string> found;
  std::string_view rest = text.value();
  while (!rest.empty()) {
    auto end = rest.find('\n');
    if (end == std::string_view::npos) break;  // torn by a crash
    auto entry = ParseLine(rest.substr(0, end));
    rest.remove_prefix(end + 1);
    if (entry && entry->seconds >= oldest && entry->hash == hash) found = std::string(entry->name);
  }
  return found;
}

Status ImportedRecord::Add(const std::string& hash, const std::string& archived_name) {
  const long long now = NowSeconds();
  const std::string line = fmt::format("{} {} {}\n", now, hash, archived_name);
  auto text = platform::ReadWholeFile(file_, platform::Links::kRefuse);
  const long long oldest = now - std::chrono::seconds(kImportedKept).count();
  std::optional<Entry> first;
  if (text.ok())
    first = ParseLine(std::string_view(text.value()).substr(0, text.value().find('\n')));
  // Pruned only when the oldest entry is due: most files only append a line.
  if (text.ok() && !(first && first->seconds < oldest) &&
      (text.value().empty() || text.value().back() == '\n')) {
    auto file = platform::DurableAppendFile::Open(file_);
    if (!file.ok()) return Error{file.error()};
    return file.value()->Append(line);
  }
  std::string kept;
  if (text.ok()) {
    std::string_view rest = text.value();
    while (!rest.empty()) {
      auto end = rest.find('\n');
      if (end == std::string_view::npos) break;
      std::string_view raw = rest.substr(0, end + 1);
      auto entry = ParseLine(rest.substr(0, end));
      rest.remove_prefix(end + 1);
      if (entry && entry->seconds >= oldest) kept += raw;
    }
  }
  kept += line;
  fs::path fresh = file_;
  fresh += ".new";
  std::error_code ec;
  fs::remove(fresh, ec);
  if (Status written = platform::WriteNewFile(fresh, kept); !written.ok()) return written;
  return platform::ReplaceDurably(fresh, file_);
}

}  // namespace importer
