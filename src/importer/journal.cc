#include "importer/journal.h"

#include <fmt/format.h>

#include <charconv>
#include <optional>
#include <utility>

namespace importer {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kFirstLine = "lumeport import journal 2";
// Its entries are those of version 2 but "not written".
constexpr std::string_view kFirstLineOfVersion1 = "lumeport import journal 1";
constexpr std::string_view kNewSuffix = ".new";

constexpr std::string_view kStarted = "started ";
constexpr std::string_view kWritten = "written ";
constexpr std::string_view kRefused = "refused ";
constexpr std::string_view kNotWritten = "not written ";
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
  std::size_t row = 0;
  if (entry.starts_with(kNotWritten)) {
    if (!ParseRow(entry.substr(kNotWritten.size()), &row)) return false;
    state->started.erase(row);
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
  if (!rows || !ParseRow(entry, &row)) return false;
  rows->insert(row);
  return true;
}

}  // namespace

namespace {

// The next whole line of `*text` without its line end, which goes; none
// when what is left has no line feed (torn).
std::optional<std::string_view> TakeLine(std::string_view* text) {
  const auto end = text->find('\n');
  if (end == std::string_view::npos) return std::nullopt;
  std::string_view line = text->substr(0, end);
  text->remove_prefix(end + 1);
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

// Whether `text` is the first line of a journal cut short.
bool CutInFirstLine(std::string_view text) {
  const std::string first = std::string(kFirstLine) + "\n";
  return !text.empty() && text.size() < first.size() && first.starts_with(text);
}

}  // namespace

Result<JournalState> ParseJournal(std::string_view text) {
  if (text.empty()) return Error{"it is empty"};
  const auto first = TakeLine(&text);
  if (!first || (*first != kFirstLine && *first != kFirstLineOfVersion1)) {
    return Error{"it is not an import journal of this program"};
  }
  JournalState state;
  // The last line without its line feed was torn; so was any line without
  // its ";" (the rest of its entry never reached the device).
  while (auto line = TakeLine(&text)) {
    if (line->ends_with(';')) (void)Apply(line->substr(0, line->size() - 1), &state);
  }
  return state;
}

std::string JournalText(const JournalState& state) {
  std::string text = std::string(kFirstLine) + "\n";
  for (std::size_t row : state.started) text += fmt::format("{}{};\n", kStarted, row);
  for (std::size_t row : state.written) text += fmt::format("{}{};\n", kWritten, row);
  for (std::size_t row : state.refused) text += fmt::format("{}{};\n", kRefused, row);
  if (!state.refused_rows_file.empty()) {
    text += fmt::format("{}{};\n", kSaved, state.refused_rows_file);
  }
  return text;
}

Journal::Journal(std::shared_ptr<const platform::HeldFolder> folder, fs::path name, fs::path begun,
                 JournalState state)
    : folder_(std::move(folder)),
      name_(std::move(name)),
      begun_(std::move(begun)),
      state_(std::move(state)) {}

Result<std::unique_ptr<Journal>> Journal::Open(std::shared_ptr<const platform::HeldFolder> folder,
                                               const fs::path& name, const fs::path& begun) {
  JournalState state;
  std::string lost;
  bool resumed = false;
  bool whole = false;  // ends with a whole entry, so appending may go on
  const bool was_begun = folder->Exists(begun);
  const bool existed = folder->Exists(name);
  bool unbegun = false;  // made empty by its claim, and no row began
  if (existed) {
    auto read = folder->ReadWhole(name);
    if (!read.ok()) return Error{read.error()};
    if (!was_begun && read.value().empty()) {
      unbegun = true;
    } else if (!was_begun && CutInFirstLine(read.value())) {
      // Its first write was cut short, before any row could begin: it is
      // written whole below.
    } else if (auto parsed = ParseJournal(read.value()); parsed.ok()) {
      state = std::move(parsed).value();
      resumed = true;
      whole = read.value().ends_with('\n');
    } else {
      lost = "cannot be read: " + parsed.error();
    }
  } else if (was_begun) {
    lost = "is missing";
  }
  std::unique_ptr<Journal> journal(new Journal(folder, name, begun, std::move(state)));
  journal->resumed_ = resumed;
  journal->lost_ = std::move(lost);
  if (unbegun) {
    auto opened = folder->OpenAppend(name);
    if (!opened.ok()) return Error{opened.error()};
    journal->file_ = std::move(opened).value();
    journal->unbegun_ = true;
    return journal;
  }
  if (whole) {
    auto opened = folder->OpenAppend(name);
    if (!opened.ok()) return Error{opened.error()};
    journal->file_ = std::move(opened).value();
    // One whose mark could not be made when it began gets it now.
    if (!was_begun) {
      if (Status marked = folder->CreateEmpty(begun); !marked.ok()) return Error{marked.error()};
    }
    return journal;
  }
  // New: created by the first flush, complete with its first entries.
  if (!was_begun && !existed) {
    journal->missing_ = true;
    return journal;
  }
  // The mark before the journal: the journal's creation puts both names on
  // the device at once, before any row may start.
  if (!was_begun) {
    if (Status marked = folder->CreateEmpty(begun); !marked.ok()) {
      return Error{marked.error()};
    }
  }
  // Torn at its end, or not a journal: written whole.
  if (Status written = journal->Rewrite(); !written.ok()) return Error{written.error()};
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

void Journal::NotWritten(std::size_t row) {
  state_.started.erase(row);
  pending_ += fmt::format("{}{};\n", kNotWritten, row);
}

void Journal::RefusedRowsSaved(const std::string& file_name) {
  state_.refused_rows_file = file_name;
  pending_ += fmt::format("{}{};\n", kSaved, file_name);
}

Status Journal::Flush() {
  if (missing_) return Create();
  if (unbegun_) return Begin();
  if (file_ && pending_.empty()) return Status::Ok();
  if (file_) {
    Status appended = file_->Append(pending_);
    if (appended.ok()) {
      pending_.clear();
      return appended;
    }
    file_.reset();
  }
  return Rewrite();
}

Status Journal::Rewrite() {
  file_.reset();
  fs::path fresh = name_;
  fresh += kNewSuffix;
  (void)folder_->Remove(fresh);
  if (Status written = folder_->WriteNew(fresh, JournalText(state_)); !written.ok()) {
    return written;
  }
  if (Status renamed = folder_->Replace(fresh, name_); !renamed.ok()) return renamed;
  pending_.clear();
  auto opened = folder_->OpenAppend(name_);
  // Appending can wait for the next flush, which then writes anew again.
  if (opened.ok()) file_ = std::move(opened).value();
  return Status::Ok();
}

Status Journal::Create() {
  if (Status marked = folder_->CreateEmpty(begun_); !marked.ok()) return marked;
  // A new name, written once: the journal's data and, with its folder, its
  // name and the mark's are on the device together, with nothing to rename.
  bool exists = false;
  Status written = folder_->WriteNew(name_, JournalText(state_), &exists);
  if (!written.ok()) {
    // Part of it may be there; no row has begun, so neither is kept.
    if (!exists) (void)folder_->Remove(name_);
    (void)folder_->Remove(begun_);
    return written;
  }
  missing_ = false;
  pending_.clear();
  auto opened = folder_->OpenAppend(name_);
  // Appending can wait for the next flush, which then writes anew.
  if (opened.ok()) file_ = std::move(opened).value();
  return Status::Ok();
}

Status Journal::Begin() {
  if (file_) {
    Status appended = file_->Append(std::string(kFirstLine) + "\n" + pending_);
    if (!appended.ok()) {
      // The next flush writes it anew.
      file_.reset();
      return appended;
    }
    pending_.clear();
  } else if (Status written = Rewrite(); !written.ok()) {
    return written;
  }
  unbegun_ = false;
  // Only now: with the mark, an empty journal is one that was lost. Not
  // synced: a mark that a cut takes back only leaves a later loss of this
  // journal untold; its entries are on the device already.
  return folder_->CreateEmpty(begun_);
}

Status Journal::Remove() {
  file_.reset();
  if (Status removed = folder_->Remove(name_); !removed.ok()) return removed;
  // A mark left alone by a cut here finds no claimed file beside it, and the
  // claim's folder goes with it. Not synced: the claim's folder goes right
  // after it.
  return folder_->Remove(begun_);
}

}  // namespace importer
