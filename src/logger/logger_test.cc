/*
 * Checks log line layout, the local time cache, the daily file change, and the packing and pruning
 * of closed days. The file tests run real file operations in a folder of their own and hand the
 * code its time, so a test crosses midnight by assigning a variable between two writes.
 * RotatingFile reads that time through a callback and tells a close handler about the file it
 * left, which is where ZipAndPrune comes in. The prune and tidy tests call the archive functions
 * directly, on files whose names and modification times they choose.
 */
#include <gtest/gtest.h>
#include <zip.h>

#include <fstream>
#include <random>

#include "logger/archive.h"
#include "logger/line_format.h"
#include "logger/local_time_cache.h"
#include "logger/rotating_file.h"
#include "platform/local_time.h"

namespace logger {
namespace {

namespace fs = std::filesystem;

// Gives each test a fresh folder that serves as the working directory. The random number in its
// name keeps test processes that run side by side out of each other's files.
class ScratchDir : public testing::Test {
 protected:
  void SetUp() override {
    dir_ =
        fs::temp_directory_path() / ("lumeport-logger-" + std::to_string(std::random_device{}()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Read(const fs::path& p) {
    // Binary mode keeps line ends as they were written, so the comparisons are byte for byte. A
    // file that cannot be opened reads as an empty string.
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  fs::path dir_;
};

TEST(LineFormat, PadsLevelAndWritesMicroseconds) {
  platform::LocalTime t;
  t.year = 2023, t.month = 7, t.day = 11, t.hour = 14, t.minute = 3, t.second = 5;
  // Division by 1000 cuts 123456789 ns to 123456 microseconds; the last three digits are dropped,
  // not rounded.
  t.nanosecond = 123456789;
  EXPECT_EQ(FormatLine(LinePrefix("INFO", "Service"), t, "starting service"),
            "INFO     (Service): 2023/07/11 14:03:05.123456 starting service\n");
  // Zero values must keep their full width. The line feed inside the message stays as it is and
  // FormatLine adds its own, hence two at the end.
  t.hour = 0, t.nanosecond = 0;
  EXPECT_EQ(FormatLine(LinePrefix("WARNING", "Service Manager"), t, "x\n"),
            "WARNING  (Service Manager): 2023/07/11 00:03:05.000000 x\n\n");
  EXPECT_EQ(LinePrefix("ERROR", "a"), "ERROR    (a): ");
  EXPECT_EQ(LinePrefix("DEBUG", "a"), "DEBUG    (a): ");
}

TEST(LineFormat, YearsOutsideFourDigitsKeepTheirDigits) {
  platform::LocalTime t;
  // Year 5 is within 0 to 9999, so it takes the hand-written path and is padded to 0005. 999 ns is
  // less than one microsecond and shows as 000000.
  t.year = 5, t.month = 1, t.day = 2, t.hour = 3, t.minute = 4, t.second = 5, t.nanosecond = 999;
  EXPECT_EQ(FormatLine("P ", t, "m"), "P 0005/01/02 03:04:05.000000 m\n");
  // A fifth digit does not fit the fixed stamp, so year 10000 goes through the fmt path, which
  // widens the field. The fraction stays at 999999 and does not carry into the next second.
  t.year = 10000, t.nanosecond = 999'999'999;
  EXPECT_EQ(FormatLine("P ", t, ""), "P 10000/01/02 03:04:05.999999 \n");
}

// The cache must give what the OS gives, also when the moments jump back and
// forth, cross midnight or share a second with different fractions.
TEST(LocalTimeCache, AgreesWithTheSystemConversion) {
  using std::chrono::milliseconds;
  // The day before is 29 February, so the step across midnight changes the month as well, in a
  // leap year.
  const auto midnight = platform::FromLocalTime(2024, 3, 1, 0, 0, 0);
  // The first two moments share the second 23:59:59 with different fractions, so a cache that kept
  // the fraction would fail. The step of 200 days reaches September, where zones with summer time
  // have another offset. The last moment lies 750 ms before the epoch when the zone is UTC: it
  // belongs to second -1, and rounding toward zero would give second 0.
  const platform::TimePoint moments[] = {
      midnight - milliseconds(1),
      midnight - milliseconds(999),
      midnight,
      midnight + milliseconds(1),
      midnight - milliseconds(1),
      midnight + milliseconds(1500),
      midnight + milliseconds(1999),
      midnight + std::chrono::hours(24 * 200),
      platform::FromLocalTime(1969, 12, 31, 23, 59, 59) + milliseconds(250),
  };
  LocalTimeCache cache;
  for (const auto& t : moments) {
    const auto want = platform::ToLocalTime(t);
    const auto got = cache.At(t);
    // The formatted line compares date and time down to microseconds in one go. Full nanoseconds
    // and the offset do not appear in it and are compared on their own.
    EXPECT_EQ(FormatLine("", got, ""), FormatLine("", want, ""));
    EXPECT_EQ(got.nanosecond, want.nanosecond);
    EXPECT_EQ(got.utc_offset_seconds, want.utc_offset_seconds);
  }
}

TEST_F(ScratchDir, DayChangePacksTheClosedFileAndMovesTheLink) {
  auto before = platform::FromLocalTime(2023, 12, 31, 23, 59, 59);
  auto after = platform::FromLocalTime(2024, 1, 1, 0, 0, 1);
  util::TimePoint now = before;
  std::vector<std::pair<std::string, bool>> closed;
  std::unique_ptr<RotatingFile> file;
  // Packs within the call, where the logger uses a detached thread, so the archive is complete
  // once the second Write returns. Pruning removes nothing here: the files' real modification
  // times are later than the simulated date.
  auto handler = [&](const std::string& path, bool did_close) {
    closed.emplace_back(path, did_close);
    if (did_close) ZipAndPrune(path, dir_, now, [](const std::string& e) { ADD_FAILURE() << e; });
  };
  ASSERT_TRUE(RotatingFile::NewDaily((dir_ / "log" / "lumeport").string(), handler, dir_,
                                     [&] { return now; }, &file)
                  .ok());
  ASSERT_TRUE(file->Write("first\n").ok());
  // The link's target is relative to the folder that holds the link, not an absolute path.
  EXPECT_EQ(fs::read_symlink(dir_ / "lumeport-current.log"),
            fs::path("log/lumeport-2023-12-31.log"));
  now = after;
  ASSERT_TRUE(file->Write("second\n").ok());

  ASSERT_EQ(closed.size(), 2u);
  // No file was open before the first one, so the handler hears an empty path and false, and
  // nothing is packed.
  EXPECT_EQ(closed[0], std::make_pair(std::string(), false));
  EXPECT_EQ(closed[1].first, (dir_ / "log" / "lumeport-2023-12-31.log").string());
  EXPECT_FALSE(fs::exists(dir_ / "log" / "lumeport-2023-12-31.log"));
  EXPECT_EQ(Read(dir_ / "log" / "lumeport-2024-01-01.log"), "second\n");
  EXPECT_EQ(fs::read_symlink(dir_ / "lumeport-current.log"),
            fs::path("log/lumeport-2024-01-01.log"));

  auto archive_path = dir_ / "log" / "lumeport-2023-12-31.log.zip";
  int err = 0;
  zip_t* archive = zip_open(archive_path.c_str(), ZIP_RDONLY, &err);
  ASSERT_NE(archive, nullptr);
  ASSERT_EQ(zip_get_num_entries(archive, 0), 1);
  zip_stat_t st;
  ASSERT_EQ(zip_stat_index(archive, 0, 0, &st), 0);
  EXPECT_STREQ(st.name, "log/lumeport-2023-12-31.log");
  EXPECT_EQ(st.comp_method, ZIP_CM_DEFLATE);
  EXPECT_EQ(st.size, 6u);
  zip_file_t* entry = zip_fopen_index(archive, 0, 0);
  // Zeroed, so that the 6 bytes read are followed by a NUL and compare as a C string.
  char buffer[16] = {};
  EXPECT_EQ(zip_fread(entry, buffer, sizeof buffer), 6);
  EXPECT_STREQ(buffer, "first\n");
  zip_fclose(entry);
  zip_close(archive);
}

// Any move of the clock to another local date opens that date's file, also
// when only one part of the date differs; a later hour of the day does not.
TEST_F(ScratchDir, EachDateHasItsOwnFile) {
  // The last two cases keep the day of the month, and the last one the month too. A check that
  // compared the day alone would go on writing to the old file.
  const struct Case {
    const char* name;
    util::TimePoint then;
    const char* file;
  } cases[] = {
      {"later the same day", platform::FromLocalTime(2023, 3, 1, 23, 59, 59), "2023-03-01"},
      {"next day", platform::FromLocalTime(2023, 3, 2, 0, 0, 0), "2023-03-02"},
      {"same day of the next month", platform::FromLocalTime(2023, 4, 1, 12, 0, 0), "2023-04-01"},
      {"same day of the next year", platform::FromLocalTime(2024, 3, 1, 12, 0, 0), "2024-03-01"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Existing files are continued, so lines of the case before would otherwise show up in this
    // one. The link lies outside this folder and stays, so each new file must also replace a link
    // that is already there.
    fs::remove_all(dir_ / "log");
    util::TimePoint now = platform::FromLocalTime(2023, 3, 1, 12, 0, 0);
    std::unique_ptr<RotatingFile> file;
    ASSERT_TRUE(RotatingFile::NewDaily((dir_ / "log" / "lumeport").string(), nullptr, dir_,
                                       [&] { return now; }, &file)
                    .ok());
    ASSERT_TRUE(file->Write("a\n").ok());
    now = c.then;
    ASSERT_TRUE(file->Write("b\n").ok());
    const fs::path first = dir_ / "log" / "lumeport-2023-03-01.log";
    const fs::path then = dir_ / "log" / (std::string("lumeport-") + c.file + ".log");
    if (then == first) {
      EXPECT_EQ(Read(first), "a\nb\n");
    } else {
      EXPECT_EQ(Read(first), "a\n");
      EXPECT_EQ(Read(then), "b\n");
    }
    EXPECT_EQ(fs::read_symlink(dir_ / "lumeport-current.log"), fs::relative(then, dir_));
  }
}

TEST_F(ScratchDir, ExistingFileOfTodayIsContinued) {
  fs::create_directories(dir_ / "log");
  // The temporary stream closes at the end of the statement, so the old line is on disk before the
  // log opens the file.
  std::ofstream(dir_ / "log" / "lumeport-2023-07-11.log") << "old\n";
  util::TimePoint now = platform::FromLocalTime(2023, 7, 11, 8, 0, 0);
  std::unique_ptr<RotatingFile> file;
  ASSERT_TRUE(RotatingFile::NewDaily((dir_ / "log" / "lumeport").string(), nullptr, dir_,
                                     [&] { return now; }, &file)
                  .ok());
  ASSERT_TRUE(file->Write("new\n").ok());
  EXPECT_EQ(Read(dir_ / "log" / "lumeport-2023-07-11.log"), "old\nnew\n");
}

TEST_F(ScratchDir, UnwritableFolderIsReportedAndWritesFailQuietly) {
  // A plain file of that name makes creating the folder fail whatever rights the user has, which a
  // read-only folder would not do for an administrator.
  std::ofstream(dir_ / "log") << "a file where the folder should be";
  std::unique_ptr<RotatingFile> file;
  Status s = RotatingFile::NewDaily((dir_ / "log" / "lumeport").string(), nullptr, dir_,
                                    util::SystemNow, &file);
  EXPECT_FALSE(s.ok());
  // The object exists even though opening failed. The logger keeps it and learns from each failed
  // Write that the line was lost.
  ASSERT_NE(file, nullptr);
  EXPECT_FALSE(file->Write("lost\n").ok());
}

TEST(RotatingFileConfig, IsRequired) {
  std::unique_ptr<RotatingFile> file;
  // The missing config must be caught before its members are looked at; a config without
  // ShouldRotate has its own message.
  EXPECT_EQ(RotatingFile::New(nullptr, ".", util::SystemNow, &file).error(), "must provide config");
  RotateConfig empty;
  EXPECT_EQ(RotatingFile::New(&empty, ".", util::SystemNow, &file).error(),
            "must provide config.ShouldRotate");
}

// Sets the modification time of `path` to `age` before `now`.
void Age(const fs::path& path, util::TimePoint now, std::chrono::seconds age) {
  // The file clock may count from another epoch than the system clock, so the moment is converted
  // first.
  fs::last_write_time(path, std::chrono::file_clock::from_sys(now - age));
}

// Whole seconds, so that a file system that stores no fractions cannot make a file of exactly the
// age limit look older than it is.
util::TimePoint Now() {
  return std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now());
}

TEST_F(ScratchDir, PruneDeletesOnlyItsOwnFilesOlderThanFourteenDays) {
  const auto now = Now();
  const auto old = std::chrono::hours(24 * 30);
  struct Entry {
    std::string name;
    std::chrono::seconds age;
    bool survives;
  };
  // The first two entries fix the limit: exactly 14 days (1209600 seconds) survives, one second
  // more does not. Age comes from the modification time, not the date in the name, so the file
  // named 2023-07-04 with age 0 stays.
  const std::vector<Entry> entries = {
      {"lumeport-2023-07-01.log.zip", kMaxLogAge, true},
      {"lumeport-2023-07-02.log.zip", kMaxLogAge + std::chrono::seconds(1), false},
      {"lumeport-2023-07-03.log", old, false},
      {"lumeport-2023-07-04.log", std::chrono::seconds(0), true},
      // Not its own names, however old.
      {"notes.txt", old, true},
      {"lumeport-2023-07-05.log.bak", old, true},
      {"lumeport-2023-7-05.log", old, true},
      {"other-2023-07-05.log", old, true},
      {"lumeport-current.log", old, true},
      {"Lumeport-2023-07-05.log", old, true},
  };
  for (const auto& e : entries) {
    // The stream must be closed before Age runs, since a later flush would set the modification
    // time back to the present.
    std::ofstream(dir_ / e.name) << "x";
    Age(dir_ / e.name, now, e.age);
  }
  // A folder of an own name is not a log file.
  fs::create_directories(dir_ / "lumeport-2023-07-06.log");
  Age(dir_ / "lumeport-2023-07-06.log", now, old);

  std::vector<std::string> errors;
  prune(dir_, now, [&](const std::string& e) { errors.push_back(e); });
  EXPECT_TRUE(errors.empty());
  for (const auto& e : entries) EXPECT_EQ(fs::exists(dir_ / e.name), e.survives) << e.name;
  EXPECT_TRUE(fs::exists(dir_ / "lumeport-2023-07-06.log"));
}

TEST_F(ScratchDir, PruneFollowsNoLink) {
  const auto now = Now();
  const auto old = std::chrono::hours(24 * 30);
  const fs::path elsewhere = dir_ / "elsewhere";
  fs::create_directories(elsewhere);
  std::ofstream(elsewhere / "lumeport-2023-07-01.log") << "not the log's";
  // Old enough to be deleted, so only the refusal to follow links can save it.
  Age(elsewhere / "lumeport-2023-07-01.log", now, old);
  std::error_code ec;
  fs::create_directory_symlink(elsewhere, dir_ / "log", ec);
  if (ec) GTEST_SKIP() << "no symbolic links here: " << ec.message();
  fs::create_directories(dir_ / "real");
  fs::create_symlink(elsewhere / "lumeport-2023-07-01.log",
                     dir_ / "real" / "lumeport-2023-07-02.log");

  std::vector<std::string> errors;
  prune(dir_ / "log", now, [&](const std::string& e) { errors.push_back(e); });
  prune(dir_ / "real", now, [&](const std::string& e) { errors.push_back(e); });
  EXPECT_TRUE(fs::exists(elsewhere / "lumeport-2023-07-01.log"));
  EXPECT_TRUE(fs::is_symlink(dir_ / "real" / "lumeport-2023-07-02.log"));
  // The linked folder is reported; a linked file inside a real folder is passed over without a
  // report.
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("is a link"), std::string::npos) << errors[0];
}

// At start-up: every closed day of its own names is packed, the file being
// written is not, and neither are other names, folders or links.
TEST_F(ScratchDir, TidyPacksOnlyClosedOwnFilesAndFollowsNoLink) {
  // The files are created now, so the pruning that TidyLogFolder does first leaves them all, and
  // what disappears was packed.
  const auto now = Now();
  const fs::path log = dir_ / "log";
  fs::create_directories(log);
  for (const char* name : {"lumeport-2023-07-01.log", "lumeport-2023-07-02.log",
                           "lumeport-2023-07-03.log", "notes.log"}) {
    std::ofstream(log / name) << name;
  }
  fs::create_directories(log / "lumeport-2023-07-04.log");
  const fs::path elsewhere = dir_ / "lumeport-2023-06-30.log";
  std::ofstream(elsewhere) << "not the log's";
  std::error_code ec;
  fs::create_symlink(elsewhere, log / "lumeport-2023-06-30.log", ec);
  // Where links cannot be made, the test still checks the rest and leaves out the link.
  const bool links = !ec;

  std::vector<std::string> errors;
  TidyLogFolder(log, log / "lumeport-2023-07-03.log", dir_, now,
                [&](const std::string& e) { errors.push_back(e); });
  // The text after the macro is evaluated only on failure, so front() is not called on an empty
  // list.
  EXPECT_TRUE(errors.empty()) << errors.front();
  for (const char* day : {"lumeport-2023-07-01.log", "lumeport-2023-07-02.log"}) {
    EXPECT_FALSE(fs::exists(log / day)) << day;
    EXPECT_TRUE(fs::exists(log / (std::string(day) + ".zip"))) << day;
  }
  EXPECT_TRUE(fs::exists(log / "lumeport-2023-07-03.log"));
  EXPECT_FALSE(fs::exists(log / "lumeport-2023-07-03.log.zip"));
  EXPECT_TRUE(fs::exists(log / "notes.log"));
  EXPECT_TRUE(fs::is_directory(log / "lumeport-2023-07-04.log"));
  if (links) {
    EXPECT_TRUE(fs::is_symlink(log / "lumeport-2023-06-30.log"));
    EXPECT_FALSE(fs::exists(log / "lumeport-2023-06-30.log.zip"));
  }
}

}  // namespace
}  // namespace logger
