/*
 * Checks the status snapshot from three sides: as JSON text, as a file in a folder, and as the
 * counts taken from a watched folder. The JSON and file tests share the filled-in state that
 * Full() builds and send it through a write and a read. The folder tests build a small tree under
 * the test temp directory, age some files by hand and compare the counts. Each test that touches
 * the disk clears its own directory first, because a failed ASSERT leaves the test before the
 * clean-up at its end.
 */
#include "status/state.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "status/folder_counts.h"
#include "status/state_file.h"

namespace status {
namespace {

namespace fs = std::filesystem;

// Sets the optional times too and gives three outages, so that the round trip has values to lose.
// A field added to State needs a value here, or its loss on reading goes unnoticed.
State Full() {
  State s;
  s.pid = 77;
  s.written_at = 1'800'000'100;
  s.activity = Activity::kImporting;
  s.activity_since = 1'800'000'000;
  // The space and the two-byte letter must pass through the JSON and come back the same.
  s.file = "import/ä b.csv";
  s.row = 3;
  s.rows = 9;
  s.last_pass_at = 1'799'999'000;
  s.last_pass_outcome = "clean";
  s.last_import_file = "import/x.csv";
  s.last_import_at = 1'799'999'001;
  s.today = "2027-01-02";
  s.rows_written_today = 12;
  s.rows_refused_today = 1;
  s.waiting = 2;
  s.oldest_waiting_since = 1'799'000'000;
  s.failed_set_aside = 1;
  s.failed_refused_rows = 2;
  s.failed_in_doubt = 3;
  // The quotes inside the first text force the JSON writer to escape and the reader to undo it.
  s.outages = {{OutageKind::kWatchedFolder, 1'799'000'500, "gone \"quoted\""},
               {OutageKind::kMailServer, 1'799'000'600, "refused"},
               {OutageKind::kLog, 1'799'000'650, "cannot write the log file: disk full"}};
  s.last_error_at = 1'799'000'700;
  s.last_error = "cannot import";
  return s;
}

// Compares the JSON of the state read back with the first JSON instead of comparing field by
// field. A value that FromJson drops falls back to its default and changes the second text.
TEST(StateJson, EveryFieldComesBack) {
  const State s = Full();
  const std::string json = ToJson(s);
  EXPECT_EQ(json.find('\n'), std::string::npos);
  auto back = FromJson(json);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(ToJson(back.value()), json);
  // Times not known are null, and come back not known.
  auto empty = FromJson(ToJson(State{}));
  ASSERT_TRUE(empty.ok());
  EXPECT_FALSE(empty->last_import_at.has_value());
  EXPECT_FALSE(empty->oldest_waiting_since.has_value());
}

TEST(StateJson, WhatIsNoStateIsRefused) {
  // From no JSON at all, through the wrong kind of value and missing keys, to a key whose value
  // has the wrong type.
  for (const char* text : {"", "[]", "{}", "{\"pid\": 1}", "{\"pid\": \"x\"}"}) {
    EXPECT_FALSE(FromJson(text).ok()) << text;
  }
  std::string bad = ToJson(Full());
  // 11 is the length of "importing" with its two quotes, so the whole JSON string is exchanged and
  // the text stays valid JSON. Only the meaning is wrong, which leads to the error about the
  // activity.
  bad.replace(bad.find("\"importing\""), 11, "\"dancing\"");
  auto refused = FromJson(bad);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "unknown activity \"dancing\"");
}

TEST(StateFile, WrittenWholeAndReadBackOrTellsWhyNot) {
  const fs::path dir = fs::path(testing::TempDir()) / "state_file_test";
  fs::remove_all(dir);
  fs::create_directories(dir);
  // The folder exists but holds no state yet, which is reported apart from a damaged file.
  EXPECT_EQ(ReadStateFile(dir).failure, ReadState::Failure::kMissing);
  // A temporary file left by a writer that died is no obstacle.
  std::ofstream(dir / "lumeport-status.json.tmp") << "half";
  ASSERT_TRUE(WriteStateFile(dir, Full()).ok());
  // The second write meets an existing state file. The count 13 instead of 12 shows that the read
  // returns the new state and not the first one.
  State second = Full();
  second.rows_written_today = 13;
  ASSERT_TRUE(WriteStateFile(dir, second).ok());
  EXPECT_FALSE(fs::exists(dir / "lumeport-status.json.tmp"));
  const ReadState read = ReadStateFile(dir);
  ASSERT_EQ(read.failure, ReadState::Failure::kNone) << read.error;
  EXPECT_EQ(read.state.rows_written_today, 13u);
  // The text is 7 bytes long and stops where a value is due, so the error points to byte 8, one
  // past the end.
  std::ofstream(dir / "lumeport-status.json", std::ios::trunc) << "{\"pid\":";
  const ReadState torn = ReadStateFile(dir);
  EXPECT_EQ(torn.failure, ReadState::Failure::kDamaged);
  // The reader learns where it broke, not the JSON library's internals.
  EXPECT_EQ(torn.error, "not JSON from byte 8 on");
  // Valid JSON this time, so the message names the absent key instead of a byte position.
  std::ofstream(dir / "lumeport-status.json", std::ios::trunc) << "{\"written_at\": 1}";
  EXPECT_EQ(ReadStateFile(dir).error, "key 'pid' not found");
  fs::remove_all(dir);
}

TEST(FolderCounts, WhatLiesInFailedIsToldByItsName) {
  // The marker counts right after the 17-character time stamp or after a number such as "-2" that
  // follows it. A name too short to hold a stamp falls back to kSetAside.
  const std::pair<const char*, FailedKind> cases[] = {
      {"2027-01-02T064000-orders.csv", FailedKind::kSetAside},
      {"2027-01-02T064000.refused-orders.csv", FailedKind::kRefusedRows},
      {"2027-01-02T064000-2.refused-orders.csv", FailedKind::kRefusedRows},
      {"2027-01-02T064000.in-doubt-orders.csv", FailedKind::kInDoubt},
      // An import file whose own name holds the word is still one set aside.
      {"2027-01-02T064000-x.refused-orders.csv", FailedKind::kSetAside},
      {"short", FailedKind::kSetAside},
  };
  for (const auto& [name, kind] : cases) EXPECT_EQ(KindOfFailedName(name), kind) << name;
}

TEST(FolderCounts, WaitingFilesIncludeClaimedOnesAndTheOldestIsFound) {
  const fs::path watch = fs::path(testing::TempDir()) / "folder_counts_test";
  fs::remove_all(watch);
  fs::create_directories(watch / "failed");
  // A claimed file lies one level deeper, in a folder named by a time stamp. The journal beside it
  // must not be counted as a waiting file.
  fs::create_directories(watch / ".lumeport" / "2027-01-02T064000.123456");
  std::ofstream(watch / "new.csv") << "x";
  std::ofstream(watch / "notes.txt") << "x";
  std::ofstream(watch / ".lumeport" / "2027-01-02T064000.123456" / "old.csv") << "x";
  std::ofstream(watch / ".lumeport" / "2027-01-02T064000.123456" / "journal") << "x";
  std::ofstream(watch / "failed" / "2027-01-02T064000-a.csv") << "x";
  std::ofstream(watch / "failed" / "2027-01-02T064000.refused-b.csv") << "x";
  // Taken from the file system's clock because last_write_time expects that clock, whose epoch may
  // differ from the system clock used for now_s.
  const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(2);
  fs::last_write_time(watch / ".lumeport" / "2027-01-02T064000.123456" / "old.csv", old_time);
  const auto now_s = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
  const FolderCounts c = CountFolders(watch, now_s);
  EXPECT_EQ(c.waiting, 2u);
  // The file a pass imports right now is not waiting.
  EXPECT_EQ(CountFolders(watch, now_s, "old.csv").waiting, 1u);
  // A name that matches no waiting file takes nothing off the count.
  EXPECT_EQ(CountFolders(watch, now_s, "other.csv").waiting, 2u);
  ASSERT_TRUE(c.oldest_waiting_since.has_value());
  // Two hours are 7200 seconds. The tolerance covers the rounding to whole seconds and the time
  // the test itself takes.
  EXPECT_NEAR(static_cast<double>(now_s - *c.oldest_waiting_since), 7200.0, 5.0);
  EXPECT_EQ(c.failed_set_aside, 1u);
  EXPECT_EQ(c.failed_refused_rows, 1u);
  EXPECT_EQ(c.failed_in_doubt, 0u);
  fs::remove_all(watch);
}

TEST(FolderCounts, WhatIsNotImportedIsIgnoredOnceItRests) {
  const fs::path watch = fs::path(testing::TempDir()) / "folder_counts_ignored_test";
  fs::remove_all(watch);
  fs::create_directories(watch / "archive");
  const auto rested = fs::file_time_type::clock::now() - std::chrono::minutes(2);
  for (const char* name :
       {"PAKET-1.CSV", "notes.txt", "desktop.ini", "Thumbs.db", "real.csv", "being-renamed.tmp"}) {
    // The temporary stream closes the file at the end of this statement, so the write cannot
    // refresh the time that is set next.
    std::ofstream(watch / name) << "x";
    if (std::string_view(name) != "being-renamed.tmp") fs::last_write_time(watch / name, rested);
  }
  fs::create_symlink(watch / "real.csv", watch / "link.csv");
  fs::create_symlink(watch / "archive", watch / "folder-link");
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  const FolderCounts c = CountFolders(watch, now);
  // A link is not followed by the importer, whatever its name; Explorer's
  // own files and a file written a moment ago are nobody's concern.
  EXPECT_EQ(c.ignored, 3u);
  // In byte order the capital P comes before the lower-case names of the other ignored entries,
  // whereas the order of a raw directory listing is not fixed.
  EXPECT_EQ(c.ignored_first, "PAKET-1.CSV");
  EXPECT_EQ(c.waiting, 1u);
  fs::remove_all(watch);
}

}  // namespace
}  // namespace status
