#pragma once
// The import journal: which data rows of one claimed import file are
// finished, so that a pass cut off by a stop, a crash or a power loss is
// resumed after the last finished row instead of writing the file's rows a
// second time. One journal per claim, beside the claimed file in the work
// area (work_area.h). Used by one import pass at a time (the pass holds the work area's
// lock).
//
// The file is text, one entry per line. A row's "started" entry is on the
// device before its tool may write it, together with the outcome of the row
// before: one flush per row.
//   lumeport import journal 2          first line (an older version's "1"
//                                      has the same entries, without
//                                      "not written")
//   started <row>;                     the tool may write the row from now on
//   written <row>;                     the tool wrote it
//   refused <row>;                     the ERP refused it
//   not written <row>;                 certainly not written after all
//   refused rows saved <file name>;    the refused rows are in that file
// Rows count from 1, the first data row after the header. An entry is whole
// only with its ";" and line feed (a carriage return before it, as an
// editor may leave, is read too): a crash while one is written leaves a
// torn entry, which counts as never written.
//
// Beside the journal, an empty file "journal.begun" says that a journal was
// begun for the claim, before any of its rows could start: a journal that
// is missing while it is there, or one that cannot be read, was lost, and
// any row of the claim may have been written.
//
// A claim makes its journal as an empty file (work_area.h), so that the
// sync that puts the claimed file into its folder on the device puts the
// journal's name there too. The first flush appends the first line with the
// first entries in one write and only then makes the mark: an empty journal
// without its mark (or one cut short in that write) is one whose rows never
// began. A claim without a journal (one that could not be made, or one of an
// older version) gets it from its first flush, complete with its first
// entries, in one write under its own name. After a failed write the journal
// is written anew from what this pass knows, never appended to through the
// handle that failed (a failed flush may have dropped pages that still read
// back as written).

#include <cstddef>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/durable_file.h"
#include "platform/held_folder.h"

namespace importer {

// What the journal of a file says.
struct JournalState {
  std::set<std::size_t> started;
  std::set<std::size_t> written;
  std::set<std::size_t> refused;
  std::string refused_rows_file;  // empty until the refused rows were saved

  bool Finished(std::size_t row) const { return written.count(row) || refused.count(row); }
  // Started without an outcome: the tool was running when the process ended.
  bool InDoubt(std::size_t row) const { return started.count(row) && !Finished(row); }
};

// Reads a journal's text. Torn entries (cut short by a crash) are left out;
// the error is for a text that is not a journal of this version.
Result<JournalState> ParseJournal(std::string_view text);

// The whole text of a journal that says `state`.
std::string JournalText(const JournalState& state);

class Journal {
 public:
  // The journal `name` in `folder` with what earlier passes wrote into it,
  // created when missing, with its mark `begun` beside it. One that is no
  // journal (one that someone emptied or a device damaged) is begun anew: it
  // cannot say which rows of this claim are finished; Lost() then says why.
  static Result<std::unique_ptr<Journal>> Open(std::shared_ptr<const platform::HeldFolder> folder,
                                               const std::filesystem::path& name,
                                               const std::filesystem::path& begun);

  const JournalState& State() const { return state_; }
  // Not empty: Open found the journal of an earlier pass gone or damaged,
  // and why ("is missing", "cannot be read: ..."); any row of the claim may
  // have been written.
  const std::string& Lost() const { return lost_; }
  // Whether Open found entries of an earlier pass.
  bool Resumed() const { return resumed_; }

  // Entries, kept until the next Flush.
  void Started(std::size_t row);
  void Written(std::size_t row);
  void Refused(std::size_t row);
  void NotWritten(std::size_t row);
  void RefusedRowsSaved(const std::string& file_name);
  // Puts the kept entries on the device; after a failure, the whole journal
  // is written anew under another name and renamed into place.
  Status Flush();
  // Deletes the journal file: its import file was archived or set aside.
  // Not synced: the claim's folder goes right after it, and a journal that
  // comes back without its import file is removed by the next pass.
  Status Remove();

 private:
  Journal(std::shared_ptr<const platform::HeldFolder> folder, std::filesystem::path name,
          std::filesystem::path begun, JournalState state);
  // Writes the whole state anew and reopens it for appending.
  Status Rewrite();
  // The first flush of a new journal: its mark, then the journal whole.
  Status Create();
  // The first flush of a journal made empty by its claim: the first line
  // and the entries, then the mark.
  Status Begin();

  std::shared_ptr<const platform::HeldFolder> folder_;
  std::filesystem::path name_;
  std::filesystem::path begun_;
  std::string lost_;
  std::unique_ptr<platform::DurableAppendFile> file_;  // null after a failure
  JournalState state_;
  std::string pending_;  // entries not yet flushed
  bool resumed_ = false;
  bool missing_ = false;  // no file yet: the first Flush creates it
  // Made empty by the claim: the first Flush appends the first line and
  // then makes the mark.
  bool unbegun_ = false;
};

}  // namespace importer
