// The record of imported files: what a look-up costs at any size (counted,
// not timed), pruning, and a record left by a crash in the middle of a write.

#include "importer/imported_record.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <random>
#include <sstream>

#include "platform/files.h"

namespace importer {
namespace {

namespace fs = std::filesystem;

long long Now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string Hash(int i) {
  std::string h = std::to_string(i);
  return std::string(64 - h.size(), 'a') + h;
}

class ImportedRecordTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ =
        fs::temp_directory_path() / ("lumeport-record-" + std::to_string(std::random_device{}()));
    fs::create_directories(dir_);
    held_ = std::move(platform::HeldFolder::Open(dir_, platform::Links::kRefuse)).value();
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A record of `count` entries, the oldest `age_days` old.
  // Written beside and renamed over, as another process rewrites it.
  void WriteRecord(int count, double age_days = 1, const std::string& tail = "") {
    WriteLines(count, age_days, tail);
    fs::rename(dir_ / "imported.tmp", dir_ / "imported");
  }
  void WriteLines(int count, double age_days, const std::string& tail) {
    std::ofstream out(dir_ / "imported.tmp", std::ios::binary);
    const long long first = Now() - static_cast<long long>(age_days * 86400);
    for (int i = 0; i < count; ++i) {
      out << first + i * (static_cast<long long>(age_days * 86400) / (count + 1)) << ' ' << Hash(i)
          << " 20260101-000000-file" << i << ".csv\n";
    }
    out << tail;
  }

  std::string Text() { return platform::ReadWholeFile(dir_ / "imported").value(); }

  // Lines read for a series of look-ups and additions, after the first.
  std::uint64_t WorkOfLookups(int entries) {
    WriteRecord(entries);
    ImportedRecord record(*held_);
    EXPECT_EQ(record.Find(Hash(entries - 1)),
              "20260101-000000-file" + std::to_string(entries - 1) + ".csv");
    const std::uint64_t before = ImportedRecordWorkSoFar().lines_read;
    for (int i = 0; i < 50; ++i) {
      EXPECT_TRUE(record.Find(Hash(i % entries)).has_value());
      EXPECT_FALSE(record.Find(Hash(entries + 1000 + i)).has_value());
      EXPECT_TRUE(record.Add(Hash(entries + i), "new" + std::to_string(i) + ".csv").ok());
      // A record object per file, as a pass makes them.
      EXPECT_EQ(ImportedRecord(*held_).Find(Hash(entries + i)), "new" + std::to_string(i) + ".csv");
    }
    EXPECT_TRUE(record.Flush().ok());
    EXPECT_TRUE(record.Find(Hash(entries + 49)).has_value());
    return ImportedRecordWorkSoFar().lines_read - before;
  }

  fs::path dir_;
  std::unique_ptr<platform::HeldFolder> held_;
};

TEST_F(ImportedRecordTest, ALookUpCostsTheSameInARecordOf100000EntriesAsInOneOf10) {
  const std::uint64_t small = WorkOfLookups(10);
  const std::uint64_t large = WorkOfLookups(100000);
  EXPECT_EQ(small, 0u);
  EXPECT_EQ(large, 0u);
  // Appended, not rewritten: the record holds every line.
  const std::string text = Text();
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 100050);
}

TEST_F(ImportedRecordTest, AFileChangedByAnotherProcessIsReadAgain) {
  WriteRecord(3);
  ImportedRecord record(*held_);
  EXPECT_FALSE(record.Find(Hash(7)).has_value());
  // Another installation appends while this one holds its index.
  { std::ofstream(dir_ / "imported", std::ios::app) << Now() << ' ' << Hash(7) << " other.csv\n"; }
  EXPECT_EQ(record.Find(Hash(7)), "other.csv");
  fs::remove(dir_ / "imported");
  EXPECT_FALSE(record.Find(Hash(7)).has_value());
  EXPECT_TRUE(record.Add(Hash(8), "eight.csv").ok());
  EXPECT_TRUE(record.Flush().ok());
  EXPECT_EQ(Text().find(Hash(8) + " eight.csv\n") != std::string::npos, true);
}

// Files archived together: their entries are found at once and go into the
// file with one Flush, also when another process wrote the file meanwhile.
TEST_F(ImportedRecordTest, EntriesAddedTogetherGoIntoTheFileWithOneFlush) {
  WriteRecord(3);
  ImportedRecord record(*held_);
  ASSERT_TRUE(record.Add(Hash(10), "ten.csv").ok());
  ASSERT_TRUE(record.Add(Hash(11), "eleven.csv").ok());
  EXPECT_EQ(Text().find(Hash(10)), std::string::npos) << "not written before the flush";
  EXPECT_EQ(ImportedRecord(*held_).Find(Hash(11)), "eleven.csv");
  { std::ofstream(dir_ / "imported", std::ios::app) << Now() << ' ' << Hash(7) << " other.csv\n"; }
  EXPECT_EQ(record.Find(Hash(7)), "other.csv");
  EXPECT_EQ(record.Find(Hash(10)), "ten.csv") << "an entry not yet written survives a reread";
  ASSERT_TRUE(record.Flush().ok());
  const std::string text = Text();
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 6);
  EXPECT_LT(text.find(Hash(7) + " other.csv\n"), text.find(Hash(10) + " ten.csv\n"));
  EXPECT_LT(text.find(Hash(10) + " ten.csv\n"), text.find(Hash(11) + " eleven.csv\n"));
  EXPECT_NE(text.find(Hash(11) + " eleven.csv\n"), std::string::npos);
  ASSERT_TRUE(record.Flush().ok());
  EXPECT_EQ(Text(), text) << "a second flush has nothing to write";
  EXPECT_EQ(record.Find(Hash(11)), "eleven.csv");
}

TEST_F(ImportedRecordTest, EntriesOlderThan30DaysAreNotFoundAndPrunedADayLater) {
  // 30.5 days: the oldest are due, but not yet for a day: appended only.
  WriteRecord(10, 30.5);
  ImportedRecord record(*held_);
  EXPECT_FALSE(record.Find(Hash(0)).has_value());
  EXPECT_TRUE(record.Find(Hash(9)).has_value());
  const std::uint64_t rewrites = ImportedRecordWorkSoFar().files_written;
  ASSERT_TRUE(record.Add(Hash(100), "a.csv").ok());
  ASSERT_TRUE(record.Flush().ok());
  EXPECT_EQ(ImportedRecordWorkSoFar().files_written, rewrites);
  EXPECT_NE(Text().find(Hash(0)), std::string::npos);
  // 32 days: the due ones go, the others and the new one stay.
  WriteRecord(10, 32);
  ASSERT_TRUE(record.Add(Hash(101), "b.csv").ok());
  EXPECT_EQ(ImportedRecordWorkSoFar().files_written, rewrites + 1);
  const std::string text = Text();
  EXPECT_EQ(text.find(Hash(0) + " "), std::string::npos);
  EXPECT_NE(text.find(Hash(9) + " "), std::string::npos);
  EXPECT_NE(text.find(Hash(101) + " b.csv\n"), std::string::npos);
  EXPECT_TRUE(record.Find(Hash(9)).has_value());
  EXPECT_EQ(record.Find(Hash(101)), "b.csv");
}

// A crash while the record was written: a last line cut short (an append)
// and a half-written new record beside it (a rewrite). The record still
// reads, and the next addition leaves a whole one.
TEST_F(ImportedRecordTest, ARecordCutOffByACrashStaysReadable) {
  WriteRecord(5, 1, std::to_string(Now()) + " " + Hash(5) + " torn");
  { std::ofstream(dir_ / "imported.new") << "12 abc"; }
  ImportedRecord record(*held_);
  EXPECT_TRUE(record.Find(Hash(4)).has_value());
  EXPECT_FALSE(record.Find(Hash(5)).has_value()) << "the torn line counts for nothing";
  ASSERT_TRUE(record.Add(Hash(6), "six.csv").ok());
  const std::string text = Text();
  EXPECT_EQ(text.back(), '\n');
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 6);
  EXPECT_FALSE(fs::exists(dir_ / "imported.new"));
  EXPECT_EQ(ImportedRecord(*held_).Find(Hash(6)), "six.csv");
  EXPECT_TRUE(ImportedRecord(*held_).Find(Hash(0)).has_value());
}

}  // namespace
}  // namespace importer
