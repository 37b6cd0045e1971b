#pragma once
// The import journal: which data rows of one import file are finished, so
// that a pass cut off by a stop, a crash or a power loss is resumed after the
// last finished row instead of writing the file's rows a second time. One
// journal per file content (named by the SHA-256 of the file's bytes), in a
// folder of the working directory, never in the watched folder. Used by one
// import pass at a time (the pass holds the watched folder's lock).
//
// The file is text, one entry per line. The entries are put on the device
// before the next row's tool starts, together with that row's start: one
// flush per row.
//   lumeport import journal 1          first line
//   started <row>;                     the tool is about to run for the row
//   written <row>;                     the tool wrote it
//   refused <row>;                     the tool did not write it
//   refused rows saved <file name>;    the refused rows are in that file
// Rows count from 1, the first data row after the header. An entry is whole
// only with its ";" and line feed: a crash while one is written leaves a
// torn entry, which counts as never written.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/durable_file.h"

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
// the error is for a text that is not a journal at all.
Result<JournalState> ParseJournal(std::string_view text);

class Journal {
 public:
  // The journal of the file content `hash` in `folder` (created with the
  // folder when missing), with what earlier passes wrote into it.
  static Result<std::unique_ptr<Journal>> Open(const std::filesystem::path& folder,
                                               const std::string& hash);

  const JournalState& State() const { return state_; }

  // Entries, kept until the next Flush.
  void Started(std::size_t row);
  void Written(std::size_t row);
  void Refused(std::size_t row);
  void RefusedRowsSaved(const std::string& file_name);
  // Writes the kept entries and puts them on the device.
  Status Flush();
  // Deletes the journal file: its import file was archived or set aside.
  Status Remove();

 private:
  Journal(std::filesystem::path path, std::unique_ptr<platform::DurableAppendFile> file,
          JournalState state);

  std::filesystem::path path_;
  std::unique_ptr<platform::DurableAppendFile> file_;
  JournalState state_;
  std::string pending_;  // entries not yet flushed
};

// The path of the journal of the content `hash` in `folder`.
std::filesystem::path JournalPath(const std::filesystem::path& folder, const std::string& hash);

// Deletes the journals in `folder` of contents other than those in `keep`:
// their files are gone from the watched folder.
void RemoveJournalsExcept(const std::filesystem::path& folder, const std::set<std::string>& keep);

}  // namespace importer
