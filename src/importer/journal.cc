#include "importer/journal.h"

#include <fmt/format.h>

#include <charconv>
#include <system_error>
#include <utility>

#include "platform/files.h"
#include "platform/path_text.h"

namespace importer {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kFirstLine = "lumeport import journal 1";
constexpr std::string_view kExtension = ".journal";
// The journals lie below the working directory's private .tmp, which this
// creates when the first file is imported before the tool is written there.
constexpr unsigned kFolderMode = 0700;

constexpr std::string_view kStarted = "started ";
constexpr std::string_view kWritten = "written ";
constexpr std::string_view kRefused = "refused ";
constexpr std::string_view kSaved = "refused rows saved ";

bool ParseRow(std::string_view text, std::size_t* row) {
  if (text.empty() || text[0] == '0') return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *row);
  return ec == std::errc() && end == text.data() + text.size();
}

// One whole entry (without its ";" and line feed) into `state`; false for
// anything else, such as the remains of a torn entry.
bool Apply(std::string_view entry, JournalState* state) {
  if (entry.starts_with(kSaved)) {
    entry.remove_prefix(kSaved.size());
    if (entry.empty()) return false;
    state->refused_rows_file = std::string(entry);
    return true;
  }
  std::set<std::size_t>* rows = nullptr;
  for (auto [word, set] :
       {std::pair{kStarted, &state->started}, std::pair{kWritten, &state->written},
        std::pair{kRefused, &state->refused}}) {
    if (entry.starts_with(word)) {
      rows = set;
      entry.remove_prefix(word.size());
      break;
    }
  }
  std::size_t row = 0;
  if (!rows || !ParseRow(entry, &row)) return false;
  rows->insert(row);
  return true;
}

}  // namespace

Result<JournalState> ParseJournal(std::string_view text) {
  if (!text.starts_with(kFirstLine) || text.substr(kFirstLine.size(), 1) != "\n") {
    return Error{"not an import journal"};
  }
  text.remove_prefix(kFirstLine.size() + 1);
  JournalState state;
  while (!text.empty()) {
    auto end = text.find('\n');
    // The last line without its line feed was torn; so was any line without
    // its ";" (the rest of its entry never reached the device).
    if (end == std::string_view::npos) break;
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 1);
    if (line.ends_with(';')) (void)Apply(line.substr(0, line.size() - 1), &state);
  }
  return state;
}

fs::path JournalPath(const fs::path& folder, const std::string& hash) {
  return folder / (hash + std::string(kExtension));
}

Journal::Journal(fs::path path, std::unique_ptr<platform::DurableAppendFile> file,
                 JournalState state)
    : path_(std::move(path)), file_(std::move(file)), state_(std::move(state)) {}

Result<std::unique_ptr<Journal>> Journal::Open(const fs::path& folder, const std::string& hash) {
  if (Status made = platform::CreateDirectories(folder, kFolderMode); !made.ok()) {
    return Error{made.error()};
  }
  const fs::path path = JournalPath(folder, hash);
  std::error_code ec;
  const bool existed = fs::exists(path, ec);
  JournalState state;
  std::string text;
  if (existed) {
    auto read = platform::ReadWholeFile(path);
    if (!read.ok()) return Error{read.error()};
    text = std::move(read).value();
    auto parsed = ParseJournal(text);
    if (!parsed.ok()) return Error{platform::PathText(path) + ": " + parsed.error()};
    state = std::move(parsed).value();
  }
  auto file = platform::DurableAppendFile::Open(path);
  if (!file.ok()) return Error{file.error()};
  std::unique_ptr<Journal> journal(new Journal(path, std::move(file).value(), std::move(state)));
  // A new journal gets its first line; a torn last entry gets a line end, so
  // that the next entry starts on a line of its own.
  if (!existed || text.empty()) {
    journal->pending_ = std::string(kFirstLine) + "\n";
  } else if (text.back() != '\n') {
    journal->pending_ = "\n";
  }
  if (Status ok = journal->Flush(); !ok.ok()) return Error{ok.error()};
  return journal;
}

void Journal::Started(std::size_t row) {
  state_.started.insert(row);
  pending_ += fmt::format("{}{};\n", kStarted, row);
}

void Journal::Written(std::size_t row) {
  state_.written.insert(row);
  pending_ += fmt::format("{}{};\n", kWritten, row);
}

void Journal::Refused(std::size_t row) {
  state_.refused.insert(row);
  pending_ += fmt::format("{}{};\n", kRefused, row);
}

void Journal::RefusedRowsSaved(const std::string& file_name) {
  state_.refused_rows_file = file_name;
  pending_ += fmt::format("{}{};\n", kSaved, file_name);
}

Status Journal::Flush() {
  if (pending_.empty()) return Status::Ok();
  Status written = file_->Append(pending_);
  pending_.clear();
  return written;
}

Status Journal::Remove() {
  file_.reset();
  std::error_code ec;
  fs::remove(path_, ec);
  if (ec) return Error{fmt::format("remove {}: {}", platform::PathText(path_), ec.message())};
  return Status::Ok();
}

void RemoveJournalsExcept(const fs::path& folder, const std::set<std::string>& keep) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& path = it->path();
    if (path.extension() != kExtension) continue;
    if (keep.count(path.stem().string())) continue;
    std::error_code removed;
    fs::remove(path, removed);
  }
}

}  // namespace importer
